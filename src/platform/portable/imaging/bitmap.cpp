// Bitmaps that own their pixels, and the locks that let them be read.
#include <new>

#include "buffer_pool.h"
#include "imaging_objects.h"
#include "kernels/row_copy.h"
#include "pixel_source.h"
#include "row_bands.h"

namespace hx {
namespace {

// Size, format and stride are const once built, and the rows are packed without padding: 100
// pixels of 4 bytes give a stride of 400. Build it through NewBitmap, which works out the row and
// total sizes in 64 bits and gives up on a bad one before this constructor forms the stride in 32.
class MemoryBitmap final : public ComObject<IWICBitmap>, public PixelViewSource {
public:
    MemoryBitmap(UINT width, UINT height, const WICPixelFormatGUID& format, PooledBuffer pixels)
        : width_(width), height_(height), format_(format), stride_(width * BytesPerPixel(format)),
          pixels_(std::move(pixels)) {}

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override {
        if (!puiWidth || !puiHeight) return E_INVALIDARG;
        *puiWidth = width_;
        *puiHeight = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override {
        if (!pPixelFormat) return E_INVALIDARG;
        *pPixelFormat = format_;
        return S_OK;
    }
    // 32-bit pixels carry no palette.
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override {
        return pIPalette ? WINCODEC_ERR_PALETTEUNAVAILABLE : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override {
        // CheckCopy tests the caller's arguments against the bitmap and fills r with the rectangle
        // to copy, so r is used only after it succeeds.
        WICRect r;
        HRESULT hr = CheckCopy(width_, height_, BytesPerPixel(format_), prc, cbStride, cbBufferSize, pbBuffer, &r);
        if (FAILED(hr)) return hr;
        PixelView view;
        GetPixelView(&view);
        CopyFromView(view, r, cbStride, pbBuffer);
        return S_OK;
    }

    // IWICBitmap
    HRESULT STDMETHODCALLTYPE Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) override;

    // The view borrows the pixels and holds no reference: whoever asks for one must keep the
    // bitmap alive while using it. It returns true in every case here, which is why CopyPixels
    // ignores the result.
    bool GetPixelView(PixelView* view) override {
        view->data = pixels_.data();
        // Signed, because a view may also walk its rows backwards, as FlipRotator makes it do.
        view->stride = static_cast<ptrdiff_t>(stride_);
        view->width = width_;
        view->height = height_;
        view->format = format_;
        return true;
    }

    // Writable for the two creators below, which fill the pixels before the caller gets the
    // bitmap. Writing later would change pixels that locks and views are reading.
    uint8_t* pixels() { return pixels_.data(); }
    UINT stride() const { return stride_; }
    UINT bpp() const { return BytesPerPixel(format_); }

protected:
    // Each riid is compared exactly, so the base interface needs its own entry beside the derived
    // one.
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapSource || riid == IID_IWICBitmap; }

private:
    const UINT width_;
    const UINT height_;
    const WICPixelFormatGUID format_;
    const UINT stride_;
    PooledBuffer pixels_;
};

// A lock only reads: the pixels of a bitmap never change once it is made,
// so any number of locks may be held at once.
class BitmapLock final : public ComObject<IWICBitmapLock> {
public:
    // The lock takes its own reference to the bitmap, so the pointer it gives out stays valid
    // until the lock goes, even if the caller has released the bitmap by then.
    BitmapLock(MemoryBitmap* bitmap, const WICRect& rect)
        : bitmap_(ComRef<MemoryBitmap>::Retain(bitmap)), rect_(rect) {}

    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override {
        if (!puiWidth || !puiHeight) return E_INVALIDARG;
        *puiWidth = static_cast<UINT>(rect_.Width);
        *puiHeight = static_cast<UINT>(rect_.Height);
        return S_OK;
    }
    // This is the whole bitmap's stride, not the rectangle's: a lock 20 pixels wide on a bitmap
    // 100 wide still steps 400 bytes from row to row.
    HRESULT STDMETHODCALLTYPE GetStride(UINT* pcbStride) override {
        if (!pcbStride) return E_INVALIDARG;
        *pcbStride = bitmap_->stride();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) override {
        if (!pcbBufferSize || !ppbData) return E_INVALIDARG;
        // The pointer goes to the rectangle's first pixel. With a stride of 400, a rectangle at X
        // 10, Y 5 starts at 5 * 400 + 10 * 4 = 2040. The factors are widened first so that the
        // products are formed in size_t.
        const UINT bpp = bitmap_->bpp();
        *ppbData = bitmap_->pixels() + static_cast<size_t>(rect_.Y) * bitmap_->stride() +
                   static_cast<size_t>(rect_.X) * bpp;
        *pcbBufferSize = static_cast<UINT>(SpanBytes(bitmap_->stride(), static_cast<uint64_t>(rect_.Width) * bpp,
                                                     static_cast<uint64_t>(rect_.Height)));
        return S_OK;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapLock; }

private:
    ComRef<MemoryBitmap> bitmap_;
    const WICRect rect_;
};

HRESULT MemoryBitmap::Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) {
    if (!ppILock) return E_INVALIDARG;
    *ppILock = nullptr;
    const DWORD known = WICBitmapLockRead | WICBitmapLockWrite;
    // At least one flag is required and no unknown bit is let through. This test comes before the
    // write test, so a write flag with a stray bit gets E_INVALIDARG, and read with write gets the
    // unsupported error.
    if (flags == 0 || (flags & ~known)) return E_INVALIDARG;
    if (flags & WICBitmapLockWrite) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    // A null rectangle locks the whole bitmap.
    WICRect r{0, 0, static_cast<INT>(width_), static_cast<INT>(height_)};
    if (prcLock) {
        r = *prcLock;
        // The sign tests come first, so the casts below only see values that are not negative. The
        // sums are made in 64 bits because X + Width could overflow an INT. On a bitmap 100 wide,
        // X 90 with Width 10 just fits and Width 11 is refused.
        if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
            static_cast<uint64_t>(r.X) + static_cast<uint64_t>(r.Width) > width_ ||
            static_cast<uint64_t>(r.Y) + static_cast<uint64_t>(r.Height) > height_)
            return E_INVALIDARG;
    }
    return Hand(new (std::nothrow) BitmapLock(this, r), ppILock);
}

// Makes an empty bitmap of the given size, or fails with the reason.
HRESULT NewBitmap(UINT width, UINT height, const WICPixelFormatGUID& format, MemoryBitmap** bitmap) {
    *bitmap = nullptr;
    const UINT bpp = BytesPerPixel(format);
    if (bpp != 4) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bpp;
    // Width and height are known to be above zero by now, so a span of 0 can only mean a size that
    // cannot be served.
    const uint64_t bytes = SpanBytes(rowBytes, rowBytes, height);
    if (bytes == 0) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // Nothing here clears the bytes. Each creator must overwrite every row before it lets the
    // bitmap out.
    PooledBuffer pixels = PooledBuffer::Acquire(static_cast<size_t>(bytes));
    if (!pixels) return E_OUTOFMEMORY;
    *bitmap = new (std::nothrow) MemoryBitmap(width, height, format, std::move(pixels));
    return *bitmap ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CreateMemoryBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride, UINT bufferSize,
                           const BYTE* pixels, IWICBitmap** bitmap) {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    if (!pixels) return E_INVALIDARG;
    // NewBitmap repeats these checks, but the stride and buffer tests below need a valid row size
    // before anything is allocated.
    const UINT bpp = BytesPerPixel(format);
    if (bpp != 4) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bpp;
    // Padding in the caller's rows is accepted and not copied: for 100 pixels a stride of 512 will
    // do, while 396 is short of the 400 needed.
    if (stride < rowBytes) return E_INVALIDARG;
    const uint64_t needed = SpanBytes(stride, rowBytes, height);
    if (needed == 0 || bufferSize < needed) return E_INVALIDARG;
    MemoryBitmap* created = nullptr;
    HRESULT hr = NewBitmap(width, height, format, &created);
    if (FAILED(hr)) return hr;
    uint8_t* const to = created->pixels();
    const ptrdiff_t toStride = created->stride();
    // A band finds both its addresses from its first row alone, so no band depends on another.
    // With a source stride of 512 and a target stride of 400, the band from row 10 reads at 5120
    // and writes at 4000.
    auto copyBand = [&](size_t first, size_t rows) {
        kernels::CopyRows(pixels + static_cast<ptrdiff_t>(first) * stride, stride,
                          to + static_cast<ptrdiff_t>(first) * toStride, toStride, static_cast<size_t>(rowBytes),
                          rows);
    };
    // The lambda refers to locals of this function, so the bands must be finished when this call
    // returns.
    InRowBands(height, static_cast<size_t>(rowBytes) * height, copyBand);
    return Hand(created, bitmap);
}

// The source writes straight into the new bitmap through its own CopyPixels, so nothing is asked
// of it beyond the IWICBitmapSource methods.
HRESULT CreateBitmapCopy(IWICBitmapSource* source, IWICBitmap** bitmap) {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    if (!source) return E_INVALIDARG;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    HRESULT hr = source->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = source->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    MemoryBitmap* created = nullptr;
    hr = NewBitmap(width, height, format, &created);
    if (FAILED(hr)) return hr;
    // The owner holds the bitmap while the source fills it, so a failed copy releases it and the
    // caller never sees half-filled pixels.
    ComRef<IWICBitmap> owner;
    Hand(created, owner.Put());
    const UINT bytes = static_cast<UINT>(SpanBytes(created->stride(), created->stride(), height));
    hr = source->CopyPixels(nullptr, created->stride(), bytes, created->pixels());
    // On success the caller gets a reference of its own, since the owner drops the first one on
    // return.
    if (FAILED(hr)) return hr;
    *bitmap = owner.get();
    (*bitmap)->AddRef();
    return S_OK;
}

}  // namespace hx
