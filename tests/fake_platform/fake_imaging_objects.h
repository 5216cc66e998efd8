// The fake imaging component's bitmaps, converter and factory.
#pragma once

#include <vector>

#include "fake_objects.h"

namespace fake::detail {

// Pixels at 4 bytes each, rows stride bytes apart.
struct Pixels {
    UINT width = 0;
    UINT height = 0;
    // Distance in bytes from one row to the next, at least width * 4; anything above that is
    // padding. Row y starts at y * stride.
    UINT stride = 0;
    // A name only: even when it says 8 bits indexed, the bytes below keep 4 to a pixel.
    GUID format{};
    // The factory's bitmaps hold stride * height bytes, the last row's padding included.
    std::vector<uint8_t> bytes;
};

// One implementation of the bitmap source methods for bitmap, converter and rotator alike. The
// bodies are in fake_imaging.cpp, so an interface whose class is built in another source file
// needs an explicit instantiation there, as the rotator has.
template <class I>
class FakeSource : public FakeObject<I> {
public:
    using FakeObject<I>::FakeObject;
    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override;
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override;
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override;
    // Does not check Ready: before Initialize it shows an empty 0 by 0 image, which is why
    // PixelsOf asks first.
    const Pixels& Contents() const { return pixels_; }
    bool Ready() const { return ready_; }

protected:
    Pixels pixels_;
    // Set together with pixels_, once these are filled; a later Initialize that fails does not
    // take it back.
    bool ready_ = false;
};

// Ready from construction, with no Initialize. The kind tells bitmaps made from memory and from a
// source apart.
class FakeBitmap final : public FakeSource<IWICBitmap> {
public:
    FakeBitmap(const char* kind, Pixels pixels);
    HRESULT STDMETHODCALLTYPE Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) override;
    // Writable, unlike Contents; FakeBitmapLock gives it out. The pointer needs the bitmap alive.
    BYTE* Data() { return pixels_.bytes.data(); }
};

class FakeBitmapLock final : public FakeObject<IWICBitmapLock> {
public:
    // The bitmap must not be null, since the constructor takes a reference on it straight away.
    explicit FakeBitmapLock(FakeBitmap* bitmap);
    ~FakeBitmapLock() override;
    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override;
    HRESULT STDMETHODCALLTYPE GetStride(UINT* pcbStride) override;
    HRESULT STDMETHODCALLTYPE GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) override;

private:
    // An owned reference, taken in the constructor and released in the destructor.
    FakeBitmap* bitmap_;
};

class FakeConverter final : public FakeSource<IWICFormatConverter> {
public:
    FakeConverter() : FakeSource("formatConverter", IID_IWICFormatConverter) {}
    // Answers for the bitmap source too, as a frame to encode asks for it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // Has to succeed before the converter can serve as a source. It copies the pixels, so later
    // changes to the source do not reach it.
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                         WICBitmapDitherType dither, IWICPalette* pIPalette,
                                         double alphaThresholdPercent,
                                         WICBitmapPaletteType paletteTranslate) override;
};

class FakeFactory final : public FakeObject<IWICImagingFactory> {
public:
    // Constructor and destructor keep the shared state's pointer to the latest factory up to date,
    // both under its mutex.
    FakeFactory();
    ~FakeFactory() override;
    HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                            IWICBitmapEncoder** ppIEncoder) override;
    HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** ppIPalette) override;
    HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) override;
    HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) override;
    HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** ppIWICStream) override;
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource,
                                                     WICBitmapCreateCacheOption option,
                                                     IWICBitmap** ppIBitmap) override;
    // Copies the rows out of the buffer into a bitmap that owns them.
    HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                                     UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer,
                                                     IWICBitmap** ppIBitmap) override;
};

// The source's pixels as a fake object holds them, or null.
const Pixels* PixelsOf(IWICBitmapSource* source);

}  // namespace fake::detail
