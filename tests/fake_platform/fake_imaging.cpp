// The fake imaging component: CoCreateInstance and the objects of the video
// path, with a real RGBA to BGRA conversion.
#include <cstring>

#include "fake_gif_objects.h"
#include "fake_state.h"

namespace fake::detail {

namespace {
std::string Given(const void* p) { return p ? "set" : "null"; }
}  // namespace

// Tells the fake's own classes apart by dynamic_cast, which gives null for a null pointer or a
// foreign object. The result points into the object itself, so it is good only while that object
// lives and is not initialised again.
const Pixels* PixelsOf(IWICBitmapSource* source) {
    // A bitmap has its pixels from the constructor on, so unlike the other two it needs no check
    // of Ready.
    if (auto* bitmap = dynamic_cast<FakeBitmap*>(source)) return &bitmap->Contents();
    if (auto* converter = dynamic_cast<FakeConverter*>(source))
        return converter->Ready() ? &converter->Contents() : nullptr;
    if (auto* rotator = dynamic_cast<FakeFlipRotator*>(source))
        return rotator->Ready() ? &rotator->Contents() : nullptr;
    return nullptr;
}

template <class I>
HRESULT FakeSource<I>::GetSize(UINT* puiWidth, UINT* puiHeight) {
    // Call comes from a base that depends on the template parameter, so the compiler finds it only
    // through this->.
    if (Plain(this->Call("GetSize()")) != S_OK) return E_FAIL;
    if (!puiWidth || !puiHeight) return E_POINTER;
    *puiWidth = pixels_.width;
    *puiHeight = pixels_.height;
    return S_OK;
}

template <class I>
HRESULT FakeSource<I>::GetPixelFormat(WICPixelFormatGUID* pPixelFormat) {
    if (Plain(this->Call("GetPixelFormat()")) != S_OK) return E_FAIL;
    if (!pPixelFormat) return E_POINTER;
    *pPixelFormat = pixels_.format;
    return S_OK;
}

template <class I>
HRESULT FakeSource<I>::CopyPalette(IWICPalette*) {
    // The outcome is dropped because the answer is the same with or without a fault: these sources
    // have no palette to copy.
    this->Call("CopyPalette()");
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

template <class I>
HRESULT FakeSource<I>::CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) {
    if (Plain(this->Call("CopyPixels(" + Given(prc) + "," + std::to_string(cbStride) + ")")) != S_OK) return E_FAIL;
    // Counted at 4 bytes a pixel whatever the format says, as Pixels stores them.
    const UINT row = pixels_.width * 4;
    if (prc) return E_NOTIMPL;
    if (!pbBuffer) return E_POINTER;
    // The last row needs no padding after it: 2 pixels by 3 rows at stride 12 need 2 * 12 + 8 = 32
    // bytes. Height 0 is tested first, since height - 1 would wrap round.
    if (cbStride < row || (pixels_.height && cbBufferSize < (pixels_.height - 1) * cbStride + row)) return E_INVALIDARG;
    // Goes row by row because the two strides may differ; bytes of the caller's buffer beyond each
    // row are left alone.
    for (UINT y = 0; y < pixels_.height; ++y)
        std::memcpy(pbBuffer + static_cast<size_t>(y) * cbStride,
                    pixels_.bytes.data() + static_cast<size_t>(y) * pixels_.stride, row);
    return S_OK;
}

// The GIF path's flip rotator is a source too.
template class FakeSource<IWICBitmapFlipRotator>;

FakeBitmap::FakeBitmap(const char* kind, Pixels pixels) : FakeSource(kind, IID_IWICBitmap) {
    pixels_ = std::move(pixels);
    ready_ = true;
}

// Rectangle and flags are logged only: the lock covers the whole bitmap for reading and writing,
// and a second lock is not refused.
HRESULT FakeBitmap::Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) {
    const Outcome outcome = Call("Lock(" + Given(prcLock) + "," + std::to_string(flags) + ")");
    if (!ppILock) return E_POINTER;
    *ppILock = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *ppILock = new FakeBitmapLock(this);
    return S_OK;
}

// The lock keeps the bitmap alive, so the data pointer it gives out stays good after the caller
// has released the bitmap itself.
FakeBitmapLock::FakeBitmapLock(FakeBitmap* bitmap) : FakeObject("bitmapLock", IID_IWICBitmapLock), bitmap_(bitmap) {
    Internal quiet;
    bitmap_->AddRef();
}

FakeBitmapLock::~FakeBitmapLock() {
    Internal quiet;
    bitmap_->Release();
}

HRESULT FakeBitmapLock::GetSize(UINT* puiWidth, UINT* puiHeight) {
    if (Plain(Call("GetSize()")) != S_OK) return E_FAIL;
    if (!puiWidth || !puiHeight) return E_POINTER;
    *puiWidth = bitmap_->Contents().width;
    *puiHeight = bitmap_->Contents().height;
    return S_OK;
}

// The stride may be more than width * 4, as CreateBitmapFromSource can add padding, so a reader
// has to step by this value.
HRESULT FakeBitmapLock::GetStride(UINT* pcbStride) {
    if (Plain(Call("GetStride()")) != S_OK) return E_FAIL;
    if (!pcbStride) return E_POINTER;
    *pcbStride = bitmap_->Contents().stride;
    return S_OK;
}

// Gives out the bitmap's own bytes and no copy, so what is written through the pointer changes the
// bitmap. Both results are cleared before a fault is reported.
HRESULT FakeBitmapLock::GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) {
    const Outcome outcome = Call("GetDataPointer()");
    if (!pcbBufferSize || !ppbData) return E_POINTER;
    *ppbData = nullptr;
    *pcbBufferSize = 0;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *ppbData = bitmap_->Data();
    *pcbBufferSize = static_cast<UINT>(bitmap_->Contents().bytes.size());
    return S_OK;
}

HRESULT FakeConverter::Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                  WICBitmapDitherType dither, IWICPalette* pIPalette, double alphaThresholdPercent,
                                  WICBitmapPaletteType paletteTranslate) {
    if (Plain(Call("Initialize(" + Given(pISource) + "," + fake::NameOf(dstFormat) + "," + std::to_string(dither) +
                   "," + Given(pIPalette) + "," + std::to_string(alphaThresholdPercent) + "," +
                   std::to_string(paletteTranslate) + ")")) != S_OK)
        return E_FAIL;
    // Taken before anything is changed, so a refused source leaves the converter as it was.
    const Pixels* source = PixelsOf(pISource);
    if (!source) return E_INVALIDARG;
    if (dstFormat == GUID_WICPixelFormat8bppIndexed) {
        // Indices are not made: only what a frame asks of its source is answered.
        if (!pIPalette) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        // The copy keeps 4 bytes a pixel and only the format's name changes, so CopyPixels on this
        // object still works with rows of width * 4.
        pixels_ = *source;
        pixels_.format = dstFormat;
        ready_ = true;
        return S_OK;
    }
    // Equal formats need only a copy. Of the unequal pairs just RGBA to BGRA and back are known,
    // and both are the same exchange of bytes.
    const bool swap = source->format != dstFormat;
    if (swap && !((source->format == GUID_WICPixelFormat32bppRGBA && dstFormat == GUID_WICPixelFormat32bppBGRA) ||
                  (source->format == GUID_WICPixelFormat32bppBGRA && dstFormat == GUID_WICPixelFormat32bppRGBA)))
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The stride comes along with the copy, so a source with padded rows gives a converter with
    // padded rows.
    pixels_ = *source;
    pixels_.format = dstFormat;
    if (swap)
        for (UINT y = 0; y < pixels_.height; ++y)
            for (UINT x = 0; x < pixels_.width; ++x) {
                BYTE* p = pixels_.bytes.data() + static_cast<size_t>(y) * pixels_.stride + x * 4;
                // Red and blue change places while green and alpha stay: 10, 20, 30, 255 becomes
                // 30, 20, 10, 255.
                std::swap(p[0], p[2]);
            }
    ready_ = true;
    return S_OK;
}

HRESULT FakeConverter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv && riid == IID_IWICBitmapSource) {
        *ppv = static_cast<IWICBitmapSource*>(this);
        AddRef();
        return S_OK;
    }
    return FakeSource::QueryInterface(riid, ppv);
}

// Enters itself in the shared state as the latest factory, without a reference, so the entry does
// not keep it alive.
FakeFactory::FakeFactory() : FakeObject("imagingFactory", IID_IWICImagingFactory) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lastFactory = this;
}

FakeFactory::~FakeFactory() {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Clears the entry only if it is still this object's; when a newer factory has been made, the
    // end of the older one must not wipe it out.
    if (s.lastFactory == this) s.lastFactory = nullptr;
}

HRESULT FakeFactory::CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) {
    const Outcome outcome = Call("CreateFormatConverter()");
    if (!ppIFormatConverter) return E_POINTER;
    *ppIFormatConverter = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *ppIFormatConverter = new FakeConverter;
    return S_OK;
}

HRESULT FakeFactory::CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource, WICBitmapCreateCacheOption option,
                                            IWICBitmap** ppIBitmap) {
    const Outcome outcome =
        Call("CreateBitmapFromSource(" + Given(pIBitmapSource) + "," + std::to_string(option) + ")");
    if (!ppIBitmap) return E_POINTER;
    *ppIBitmap = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    const Pixels* source = PixelsOf(pIBitmapSource);
    // Besides a null source this catches a converter or rotator that was made but whose Initialize
    // has not succeeded.
    if (!source) return WINCODEC_ERR_NOTINITIALIZED;

    UINT padding = 0;
    {
        // The lock covers just the reading of the setting and is gone before the pixels are
        // copied.
        State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        padding = s.stridePadding;
    }
    // Rows at the padded stride, the padding marked so that a copy which
    // reads it shows.
    Pixels copy;
    copy.width = source->width;
    copy.height = source->height;
    copy.format = source->format;
    // With a width of 3 and a padding of 8 the stride is 20: bytes 0 to 11 of a row are pixels, 12
    // to 19 stay 0xEE.
    copy.stride = source->width * 4 + padding;
    copy.bytes.assign(static_cast<size_t>(copy.stride) * copy.height, 0xEE);
    // Only the pixels are copied; padding in the source is not carried over, so the marked bytes
    // survive.
    for (UINT y = 0; y < copy.height; ++y)
        std::memcpy(copy.bytes.data() + static_cast<size_t>(y) * copy.stride,
                    source->bytes.data() + static_cast<size_t>(y) * source->stride, source->width * 4);
    *ppIBitmap = new FakeBitmap("convertedBitmap", std::move(copy));
    return S_OK;
}

HRESULT FakeFactory::CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                            UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer,
                                            IWICBitmap** ppIBitmap) {
    const Outcome outcome = Call("CreateBitmapFromMemory(" + std::to_string(uiWidth) + "," + std::to_string(uiHeight) +
                                 "," + fake::NameOf(pixelFormat) + "," + std::to_string(cbStride) + "," +
                                 std::to_string(cbBufferSize) + "," + Given(pbBuffer) + ")");
    if (!ppIBitmap) return E_POINTER;
    *ppIBitmap = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    // In 64 bits, because a width of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
    // stride check below.
    const uint64_t row = static_cast<uint64_t>(uiWidth) * 4;
    // The tests run from left to right, so uiHeight - 1 is reached only with a height of at least
    // 1. As in CopyPixels, the last row may come without its padding.
    if (!pbBuffer || uiWidth == 0 || uiHeight == 0 || cbStride < row ||
        cbBufferSize < static_cast<uint64_t>(uiHeight - 1) * cbStride + row)
        return E_INVALIDARG;
    Pixels pixels;
    pixels.width = uiWidth;
    pixels.height = uiHeight;
    pixels.format = pixelFormat;
    // Rows are stored without gaps whatever the caller's stride, and the caller keeps its buffer,
    // which is not needed after the call.
    pixels.stride = static_cast<UINT>(row);
    pixels.bytes.resize(static_cast<size_t>(row) * uiHeight);
    for (UINT y = 0; y < uiHeight; ++y)
        std::memcpy(pixels.bytes.data() + static_cast<size_t>(y) * row,
                    pbBuffer + static_cast<size_t>(y) * cbStride, row);
    *ppIBitmap = new FakeBitmap("memoryBitmap", std::move(pixels));
    return S_OK;
}

}  // namespace fake::detail

using namespace fake::detail;

// The result is cleared before any refusal. An injected fault comes ahead of the checks for
// aggregation, class and interface, so it shows even for a request that would be refused anyway.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    const Outcome outcome = Enter("CoCreateInstance(" + fake::NameOf(rclsid) + "," + Given(pUnkOuter) + "," +
                                  std::to_string(dwClsContext) + "," + fake::NameOf(riid) + ")");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    // Both class ids lead to the same fake, but only under the IWICImagingFactory interface
    // checked next.
    if (!(rclsid == CLSID_WICImagingFactory2 || rclsid == CLSID_WICImagingFactory)) return REGDB_E_CLASSNOTREG;
    if (riid != IID_IWICImagingFactory) return E_NOINTERFACE;
    *ppv = static_cast<IWICImagingFactory*>(new FakeFactory);
    return S_OK;
}
