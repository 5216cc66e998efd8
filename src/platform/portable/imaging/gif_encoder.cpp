// The GIF encoder: file-level blocks ahead of the first frame, each frame
// written through the stream when it is committed, the trailer at the
// encoder's commit. Errors are sticky: the first failure latches in the
// encoder and its commit reports it.
#include <cwchar>
#include <vector>

#include "file_stream.h"
#include "gif/gif_blocks.h"
#include "gif/lzw.h"
#include "imaging_objects.h"
#include "open_recordings.h"
#include "pixel_source.h"

namespace hx {
namespace {

constexpr UINT kMaxGifSide = 65535;

class GifEncoder;
class GifFrame;

// Takes the metadata of one block owner, the encoder or a frame.
class MetadataWriter final : public ComObject<IWICMetadataQueryWriter> {
public:
    template <class Owner>
    explicit MetadataWriter(Owner* owner) : owner_(ComRef<IUnknown>::Retain(owner)), set_(Setter<Owner>) {}

    HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR wzName, const PROPVARIANT* pvarValue) override {
        if (!wzName || !pvarValue) return E_INVALIDARG;
        return set_(owner_.get(), wzName, *pvarValue);
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICMetadataQueryWriter; }

private:
    template <class Owner>
    static HRESULT Setter(IUnknown* owner, LPCWSTR name, const PROPVARIANT& value) {
        return static_cast<Owner*>(owner)->SetMetadata(name, value);
    }

    ComRef<IUnknown> owner_;
    HRESULT (*set_)(IUnknown*, LPCWSTR, const PROPVARIANT&);
};

// Reads a VT_UI2 value, or says why not.
HRESULT ReadUi2(const PROPVARIANT& value, uint16_t* out) {
    if (value.vt != VT_UI2) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
    *out = value.uiVal;
    return S_OK;
}

// Reads a VT_VECTOR | VT_UI1 value into out.
HRESULT ReadBytes(const PROPVARIANT& value, std::vector<uint8_t>* out) {
    if (value.vt != (VT_VECTOR | VT_UI1)) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
    if (value.caub.cElems && !value.caub.pElems) return E_INVALIDARG;
    try {
        out->assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class GifEncoder final : public ComObject<IWICBitmapEncoder> {
public:
    explicit GifEncoder(Resources resources) : resources_(std::move(resources)) {}

    // IWICBitmapEncoder
    HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) override {
        if (stream_ || committed_) return WINCODEC_ERR_WRONGSTATE;
        if (!pIStream) return E_INVALIDARG;
        if (cacheOption != WICBitmapEncoderCacheInMemory && cacheOption != WICBitmapEncoderCacheTempFile &&
            cacheOption != WICBitmapEncoderNoCache)
            return E_INVALIDARG;
        stream_ = ComRef<IStream>::Retain(pIStream);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode,
                                             IPropertyBag2** ppIEncoderOptions) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override {
        if (!ppIMetadataQueryWriter) return E_INVALIDARG;
        *ppIMetadataQueryWriter = nullptr;
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        return Hand(new (std::nothrow) MetadataWriter(this), ppIMetadataQueryWriter);
    }

    // File-level blocks; they can change only until the first frame is written.
    HRESULT SetMetadata(LPCWSTR name, const PROPVARIANT& value) {
        if (committed_ || headerWritten_) return WINCODEC_ERR_WRONGSTATE;
        if (std::wcscmp(name, L"/appext/Application") == 0) {
            std::vector<uint8_t> id;
            HRESULT hr = ReadBytes(value, &id);
            if (FAILED(hr)) return hr;
            if (id.size() != 11) return E_INVALIDARG;  // eight identifier bytes and three of authentication
            applicationId_ = std::move(id);
            return S_OK;
        }
        if (std::wcscmp(name, L"/appext/Data") == 0) {
            std::vector<uint8_t> data;
            HRESULT hr = ReadBytes(value, &data);
            if (FAILED(hr)) return hr;
            if (!gif::IsSubBlockSequence(data.data(), data.size())) return E_INVALIDARG;
            applicationData_ = std::move(data);
            return S_OK;
        }
        if (std::wcscmp(name, L"/logscrdesc/Width") == 0) return ReadUi2(value, &screenWidth_);
        if (std::wcscmp(name, L"/logscrdesc/Height") == 0) return ReadUi2(value, &screenHeight_);
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }

    // Writes one frame's bytes (and, before the first, the file's own blocks)
    // and hands them to the file.
    HRESULT WriteFrame(const std::vector<uint8_t>& frameBytes, uint16_t width, uint16_t height) {
        if (FAILED(error_)) return error_;
        if (committed_) return WINCODEC_ERR_WRONGSTATE;
        HRESULT hr = S_OK;
        if (!headerWritten_) {
            std::vector<uint8_t> head;
            try {
                gif::AppendHeader(head);
                gif::AppendLogicalScreenDescriptor(head, screenWidth_ ? screenWidth_ : width,
                                                   screenHeight_ ? screenHeight_ : height);
                if (!applicationId_.empty()) {
                    static const uint8_t kNoData[] = {0};
                    const bool hasData = !applicationData_.empty();
                    gif::AppendApplicationExtension(head, applicationId_.data(), applicationId_.size(),
                                                    hasData ? applicationData_.data() : kNoData,
                                                    hasData ? applicationData_.size() : 1);
                }
            } catch (const std::bad_alloc&) {
                return Latch(E_OUTOFMEMORY);
            }
            hr = WriteAll(head);
            if (FAILED(hr)) return hr;
            headerWritten_ = true;
        }
        hr = WriteAll(frameBytes);
        if (SUCCEEDED(hr)) hr = stream_->Commit(0);
        if (FAILED(hr)) return Latch(hr);
        ++frames_;
        return S_OK;
    }

    HRESULT Latch(HRESULT hr) {
        if (SUCCEEDED(error_)) error_ = hr;
        return hr;
    }

    // First, so that it ends last, after the encoder's own buffers.
    OpenRecording openRecording_;
    Resources resources_;
    gif::LzwEncoder lzw_;              // reused for every frame
    std::vector<uint8_t> frameBytes_;  // reused for every frame
    GifFrame* openFrame_ = nullptr;    // the frame that may still commit; not owned

private:
    HRESULT WriteAll(const std::vector<uint8_t>& bytes) {
        if (bytes.size() > 0xFFFFFFFFu) return Latch(E_INVALIDARG);
        HRESULT hr = stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        return FAILED(hr) ? Latch(hr) : S_OK;
    }

    ComRef<IStream> stream_;
    bool committed_ = false;
    bool headerWritten_ = false;
    size_t frames_ = 0;
    HRESULT error_ = S_OK;
    std::vector<uint8_t> applicationId_;
    std::vector<uint8_t> applicationData_;
    uint16_t screenWidth_ = 0;
    uint16_t screenHeight_ = 0;

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapEncoder; }
};

class GifFrame final : public ComObject<IWICBitmapFrameEncode> {
public:
    explicit GifFrame(GifEncoder* encoder) : encoder_(ComRef<GifEncoder>::Retain(encoder)) {
        encoder->openFrame_ = this;
    }
    ~GifFrame() override {
        if (encoder_->openFrame_ == this) encoder_->openFrame_ = nullptr;
    }

    // IWICBitmapFrameEncode
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2*) override {
        if (!Current() || initialized_) return WINCODEC_ERR_WRONGSTATE;
        initialized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override {
        if (!ppIMetadataQueryWriter) return E_INVALIDARG;
        *ppIMetadataQueryWriter = nullptr;
        if (!Current() || !initialized_) return WINCODEC_ERR_WRONGSTATE;
        return Hand(new (std::nothrow) MetadataWriter(this), ppIMetadataQueryWriter);
    }

    HRESULT SetMetadata(LPCWSTR name, const PROPVARIANT& value) {
        if (!Current()) return WINCODEC_ERR_WRONGSTATE;
        if (std::wcscmp(name, L"/grctlext/Delay") == 0) return ReadUi2(value, &delay_);
        if (std::wcscmp(name, L"/imgdesc/Width") == 0) return ReadDeclared(value, &declaredWidth_);
        if (std::wcscmp(name, L"/imgdesc/Height") == 0) return ReadDeclared(value, &declaredHeight_);
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapFrameEncode; }

private:
    // A frame can be worked on until it commits or a newer frame is created.
    bool Current() const { return encoder_->openFrame_ == this; }

    // A declared image size, which must match the pixels written.
    struct Declared {
        bool set = false;
        uint16_t value = 0;
    };
    static HRESULT ReadDeclared(const PROPVARIANT& value, Declared* out) {
        HRESULT hr = ReadUi2(value, &out->value);
        if (SUCCEEDED(hr)) out->set = true;
        return hr;
    }
    static bool Matches(const Declared& declared, UINT actual) { return !declared.set || declared.value == actual; }

    ComRef<GifEncoder> encoder_;
    bool initialized_ = false;
    bool written_ = false;
    uint16_t delay_ = 0;
    Declared declaredWidth_;
    Declared declaredHeight_;
    UINT width_ = 0;
    UINT height_ = 0;
    PooledBuffer indices_;
    WICColor palette_[256] = {};
    UINT paletteCount_ = 0;
};

HRESULT GifFrame::WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) {
    if (!Current() || !initialized_ || written_) return WINCODEC_ERR_WRONGSTATE;
    if (!pIBitmapSource) return E_INVALIDARG;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    HRESULT hr = pIBitmapSource->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = pIBitmapSource->GetPixelFormat(&format);
    if (FAILED(hr)) return encoder_->Latch(hr);
    if (prc && (prc->X != 0 || prc->Y != 0 || static_cast<UINT>(prc->Width) != width ||
                static_cast<UINT>(prc->Height) != height))
        return E_INVALIDARG;  // frames are written whole
    // A GIF image has 16-bit sides: a larger frame cannot be stored.
    if (width == 0 || height == 0 || width > kMaxGifSide || height > kMaxGifSide)
        return encoder_->Latch(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    if (format != GUID_WICPixelFormat8bppIndexed) return encoder_->Latch(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);

    ComRef<IWICPalette> palette;
    hr = CreatePaletteObject(encoder_->resources_, palette.Put());
    if (SUCCEEDED(hr)) hr = pIBitmapSource->CopyPalette(palette.get());
    if (SUCCEEDED(hr)) hr = palette->GetColorCount(&paletteCount_);
    if (SUCCEEDED(hr) && (paletteCount_ == 0 || paletteCount_ > 256)) hr = WINCODEC_ERR_PALETTEUNAVAILABLE;
    if (SUCCEEDED(hr)) hr = palette->GetColors(paletteCount_, palette_, &paletteCount_);
    if (FAILED(hr)) return encoder_->Latch(hr);

    const uint64_t bytes = static_cast<uint64_t>(width) * height;  // at most 65535 squared: fits
    indices_ = PooledBuffer::Acquire(static_cast<size_t>(bytes));
    if (!indices_) return encoder_->Latch(E_OUTOFMEMORY);
    hr = pIBitmapSource->CopyPixels(nullptr, width, static_cast<UINT>(bytes), indices_.data());
    if (FAILED(hr)) return encoder_->Latch(hr);
    for (uint64_t i = 0; i < bytes; ++i)
        if (indices_.data()[i] >= paletteCount_) return encoder_->Latch(E_INVALIDARG);
    width_ = width;
    height_ = height;
    written_ = true;
    return S_OK;
}

HRESULT GifFrame::Commit() {
    if (!Current() || !initialized_) return WINCODEC_ERR_WRONGSTATE;
    encoder_->openFrame_ = nullptr;  // done, whatever happens below
    if (!written_) return encoder_->Latch(WINCODEC_ERR_WRONGSTATE);  // a frame without pixels
    if (!Matches(declaredWidth_, width_) || !Matches(declaredHeight_, height_))
        return encoder_->Latch(E_INVALIDARG);  // the descriptor must describe the pixels

    // The smallest power-of-two table that holds the palette.
    int tableBits = 0;
    while ((2u << tableBits) < paletteCount_) ++tableBits;
    const int minCodeSize = tableBits + 1 < 2 ? 2 : tableBits + 1;
    std::vector<uint8_t>& out = encoder_->frameBytes_;
    try {
        out.clear();
        gif::AppendGraphicControlExtension(out, delay_, 0, -1);
        gif::AppendImageDescriptor(out, 0, 0, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                                   tableBits, false);
        gif::AppendColourTable(out, palette_, paletteCount_, size_t{2} << tableBits);
        encoder_->lzw_.Begin(minCodeSize, &out);
        encoder_->lzw_.Encode(indices_.data(), static_cast<size_t>(width_) * height_);
        encoder_->lzw_.Finish();
    } catch (const std::bad_alloc&) {
        return encoder_->Latch(E_OUTOFMEMORY);
    }
    indices_ = PooledBuffer();
    return encoder_->WriteFrame(out, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
}

HRESULT GifEncoder::CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) {
    if (ppIEncoderOptions) *ppIEncoderOptions = nullptr;  // no options to offer
    if (!ppIFrameEncode) return E_INVALIDARG;
    *ppIFrameEncode = nullptr;
    if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
    if (committed_) return WINCODEC_ERR_WRONGSTATE;
    return Hand(new (std::nothrow) GifFrame(this), ppIFrameEncode);
}

HRESULT GifEncoder::Commit() {
    if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
    if (committed_) return WINCODEC_ERR_WRONGSTATE;
    committed_ = true;
    openFrame_ = nullptr;
    HRESULT hr = error_;
    if (SUCCEEDED(hr) && frames_ == 0) hr = WINCODEC_ERR_CODECNOFRAMES;
    if (SUCCEEDED(hr)) {
        std::vector<uint8_t> tail;
        try {
            gif::AppendTrailer(tail);
            hr = WriteAll(tail);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    // The file is closed here so that closing errors count too.
    HRESULT closed = S_OK;
    if (auto* file = dynamic_cast<FileStream*>(stream_.get()))
        closed = file->Close();
    else
        closed = stream_->Commit(0);
    if (SUCCEEDED(hr) && FAILED(closed)) hr = closed;
    if (FAILED(hr)) Latch(hr);
    return hr;
}

}  // namespace

HRESULT CreateGifEncoder(const Resources& resources, IWICBitmapEncoder** encoder) {
    if (!encoder) return E_INVALIDARG;
    return Hand(new (std::nothrow) GifEncoder(resources), encoder);
}

}  // namespace hx
