// Pixel format conversion: 32-bit RGBA to BGRA by swizzling, and to 8-bit
// indices into a given palette by error diffusion.
#include <mutex>
#include <new>
#include <vector>

#include "derived_source.h"
#include "imaging_objects.h"
#include "kernels/row_copy.h"
#include "kernels/swizzle.h"
#include "pixel_source.h"

namespace hx {
namespace {

class FormatConverter final : public DerivedSource<IWICFormatConverter> {
public:
    explicit FormatConverter(Resources resources) : resources_(std::move(resources)) {}

    // IWICFormatConverter
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                         WICBitmapDitherType dither, IWICPalette* pIPalette,
                                         double alphaThresholdPercent,
                                         WICBitmapPaletteType paletteTranslate) override {
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!pISource) return E_INVALIDARG;
        if (!(alphaThresholdPercent >= 0.0 && alphaThresholdPercent <= 100.0)) return E_INVALIDARG;
        if (paletteTranslate < WICBitmapPaletteTypeCustom || paletteTranslate > 12) return E_INVALIDARG;
        WICPixelFormatGUID srcFormat{};
        HRESULT hr = pISource->GetPixelFormat(&srcFormat);
        if (SUCCEEDED(hr)) hr = pISource->GetSize(&width_, &height_);
        if (FAILED(hr)) return hr;
        if (srcFormat != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;

        if (dstFormat == GUID_WICPixelFormat32bppBGRA || dstFormat == GUID_WICPixelFormat32bppRGBA) {
            if (dither != WICBitmapDitherTypeNone) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        } else if (dstFormat == GUID_WICPixelFormat8bppIndexed) {
            // Frames are opaque: only a threshold of 0 (no pixel transparent) is offered.
            if (!pIPalette) return WINCODEC_ERR_PALETTEUNAVAILABLE;
            if (dither != WICBitmapDitherTypeErrorDiffusion || alphaThresholdPercent != 0.0)
                return WINCODEC_ERR_UNSUPPORTEDOPERATION;
            PendingFit fit;
            if (PendingFitOf(pIPalette, &fit)) {
                // Its colours are read when first needed; a fit always
                // yields at least one opaque colour.
                pendingPalette_ = ComRef<IWICPalette>::Retain(pIPalette);
                pendingFit_ = std::move(fit);
            } else {
                hr = ReadPalette(pIPalette);
                if (FAILED(hr)) return hr;
            }
        } else {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        format_ = dstFormat;
        source_ = ComRef<IWICBitmapSource>::Retain(pISource);
        return S_OK;
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override {
        if (!pIPalette) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        std::lock_guard<std::mutex> lock(mutex_);
        const HRESULT hr = ResolvePalette();
        if (FAILED(hr)) return hr;
        if (palette_.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return SetPaletteColors(pIPalette, palette_.data(), static_cast<UINT>(palette_.size()));
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override;

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_IWICBitmapSource || riid == IID_IWICFormatConverter;
    }

public:
    bool Plan(IndexedPlan* plan) {
        if (!source_ || format_ != GUID_WICPixelFormat8bppIndexed) return false;
        PendingFit fit;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!pendingPalette_) return false;
            fit = pendingFit_;
        }
        PixelView pixels, fitted;
        if (!ViewOf(source_.get(), &pixels) || !ViewOf(fit.source.get(), &fitted)) return false;
        if (!SameMemory(pixels, fitted)) return false;
        plan->keep = ComRef<IWICBitmapSource>::Retain(this);
        plan->pixels = pixels;
        plan->colours = fit.colours;
        return true;
    }

private:
    // Whether two views show the same pixels, in whatever row order.
    static bool SameMemory(const PixelView& a, const PixelView& b) {
        auto first = [](const PixelView& v) {
            return v.stride < 0 ? v.data + static_cast<ptrdiff_t>(v.height - 1) * v.stride : v.data;
        };
        auto span = [](const PixelView& v) { return v.stride < 0 ? -v.stride : v.stride; };
        return first(a) == first(b) && span(a) == span(b) && a.width == b.width && a.height == b.height &&
               a.format == b.format;
    }
    HRESULT ReadPalette(IWICPalette* palette) {
        UINT count = 0;
        HRESULT hr = palette->GetColorCount(&count);
        if (FAILED(hr)) return hr;
        if (count == 0 || count > 256) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        try {
            palette_.resize(count);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = palette->GetColors(count, palette_.data(), &count);
        if (FAILED(hr)) return hr;
        // The transparent entry is never a target: no pixel falls below a threshold of 0.
        opaqueCount_ = 0;
        for (UINT i = 0; i < count; ++i)
            if ((palette_[i] >> 24) != 0) opaque_[opaqueCount_++] = static_cast<uint8_t>(i);
        if (opaqueCount_ == 0) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return S_OK;
    }
    // Reads the colours of a palette that was still to be fitted; the caller
    // holds mutex_.
    HRESULT ResolvePalette() {
        if (!pendingPalette_) return S_OK;
        const HRESULT hr = ReadPalette(pendingPalette_.get());
        if (FAILED(hr)) return hr;
        pendingPalette_ = ComRef<IWICPalette>();
        pendingFit_ = PendingFit();
        return S_OK;
    }
    HRESULT Diffuse(const PixelView& view, const WICRect& r, UINT cbStride, BYTE* pbBuffer);

    std::mutex mutex_;  // guards the palette while it may still be read lazily
    ComRef<IWICPalette> pendingPalette_;
    PendingFit pendingFit_;
    Resources resources_;
    std::vector<WICColor> palette_;
    uint8_t opaque_[256] = {};  // palette indices that pixels may take
    UINT opaqueCount_ = 0;
};

HRESULT FormatConverter::Diffuse(const PixelView& view, const WICRect& r, UINT cbStride, BYTE* pbBuffer) {
    // Diffusion carries error across the whole image, so a part of it is cut
    // from the whole result.
    const bool whole = r.X == 0 && r.Y == 0 && static_cast<UINT>(r.Width) == width_ &&
                       static_cast<UINT>(r.Height) == height_;
    PooledBuffer all;
    uint8_t* target = pbBuffer;
    ptrdiff_t targetStride = cbStride;
    if (!whole) {
        all = PooledBuffer::Acquire(static_cast<size_t>(width_) * height_);
        if (!all) return E_OUTOFMEMORY;
        target = all.data();
        targetStride = width_;
    }
    WICColor targets[256];
    for (UINT i = 0; i < opaqueCount_; ++i) targets[i] = palette_[opaque_[i]];
    try {
        // The ditherer keeps its error rows and search grid between frames.
        std::lock_guard<std::mutex> lock(resources_->kernelMutex);
        resources_->ditherer.Diffuse(view.data, view.stride, width_, height_, targets, opaqueCount_, target,
                                     targetStride);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Indices into the opaque entries become indices into the whole palette.
    bool identity = true;
    for (UINT i = 0; i < opaqueCount_; ++i) identity = identity && opaque_[i] == i;
    if (!identity) {
        for (UINT y = 0; y < height_; ++y) {
            uint8_t* row = target + static_cast<ptrdiff_t>(y) * targetStride;
            for (UINT x = 0; x < width_; ++x) row[x] = opaque_[row[x]];
        }
    }
    if (!whole) {
        kernels::CopyRows(all.data() + static_cast<size_t>(r.Y) * width_ + static_cast<size_t>(r.X), width_, pbBuffer,
                          cbStride, static_cast<size_t>(r.Width), static_cast<size_t>(r.Height));
    }
    return S_OK;
}

HRESULT FormatConverter::CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    WICRect r;
    HRESULT hr = CheckCopy(width_, height_, BytesPerPixel(format_), prc, cbStride, cbBufferSize, pbBuffer, &r);
    if (FAILED(hr)) return hr;
    PixelView view;
    PooledBuffer copy;
    hr = ReadPixels32(source_.get(), width_, height_, GUID_WICPixelFormat32bppRGBA, &view, &copy);
    if (FAILED(hr)) return hr;
    if (format_ == GUID_WICPixelFormat8bppIndexed) {
        std::lock_guard<std::mutex> lock(mutex_);
        hr = ResolvePalette();
        if (FAILED(hr)) return hr;
        return Diffuse(view, r, cbStride, pbBuffer);
    }
    const uint8_t* first = view.data + static_cast<ptrdiff_t>(r.Y) * view.stride + static_cast<ptrdiff_t>(r.X) * 4;
    if (format_ == GUID_WICPixelFormat32bppBGRA)
        kernels::SwizzleRows(first, view.stride, pbBuffer, cbStride, static_cast<size_t>(r.Width),
                             static_cast<size_t>(r.Height));
    else
        kernels::CopyRows(first, view.stride, pbBuffer, cbStride, static_cast<size_t>(r.Width) * 4,
                          static_cast<size_t>(r.Height));
    return S_OK;
}

}  // namespace

HRESULT CreateFormatConverter(const Resources& resources, IWICFormatConverter** converter) {
    if (!converter) return E_INVALIDARG;
    return Hand(new (std::nothrow) FormatConverter(resources), converter);
}

bool IndexedPlanOf(IWICBitmapSource* source, IndexedPlan* plan) {
    auto* converter = dynamic_cast<FormatConverter*>(source);
    return converter && converter->Plan(plan);
}

}  // namespace hx
