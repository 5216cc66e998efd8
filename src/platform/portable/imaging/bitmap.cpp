// Bitmaps that own their pixels, and the locks that expose them.
#include <atomic>
#include <cstring>
#include <vector>

#include "imaging_objects.h"
#include "kernels/row_copy.h"
#include "pixel_source.h"

namespace hx {
namespace {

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
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override {
        if (!pIPalette) return E_INVALIDARG;
        if (palette_.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return SetPaletteColors(pIPalette, palette_.data(), static_cast<UINT>(palette_.size()));
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override {
        const UINT bpp = BytesPerPixel(format_);
        WICRect r;
        HRESULT hr = CheckCopy(width_, height_, bpp, prc, cbStride, cbBufferSize, pbBuffer, &r);
        if (FAILED(hr)) return hr;
        const uint8_t* first = pixels_.data() + static_cast<size_t>(r.Y) * stride_ + static_cast<size_t>(r.X) * bpp;
        kernels::CopyRows(first, stride_, pbBuffer, cbStride, static_cast<size_t>(r.Width) * bpp,
                          static_cast<size_t>(r.Height));
        return S_OK;
    }

    // IWICBitmap
    HRESULT STDMETHODCALLTYPE Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) override;

    bool GetPixelView(PixelView* view) override {
        view->data = pixels_.data();
        view->stride = static_cast<ptrdiff_t>(stride_);
        view->width = width_;
        view->height = height_;
        view->format = format_;
        return true;
    }

    uint8_t* pixels() { return pixels_.data(); }
    UINT stride() const { return stride_; }
    UINT bpp() const { return BytesPerPixel(format_); }
    UINT width() const { return width_; }
    UINT height() const { return height_; }
    std::vector<WICColor> palette_;
    // Read locks held, or -1 while a write lock is held.
    std::atomic<int> locks_{0};

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapSource || riid == IID_IWICBitmap; }

private:
    const UINT width_;
    const UINT height_;
    const WICPixelFormatGUID format_;
    const UINT stride_;
    PooledBuffer pixels_;
};

class BitmapLock final : public ComObject<IWICBitmapLock> {
public:
    BitmapLock(MemoryBitmap* bitmap, const WICRect& rect, bool write)
        : bitmap_(ComRef<MemoryBitmap>::Retain(bitmap)), rect_(rect), write_(write) {}
    ~BitmapLock() override {
        if (write_)
            bitmap_->locks_.store(0);
        else
            bitmap_->locks_.fetch_sub(1);
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override {
        if (!puiWidth || !puiHeight) return E_INVALIDARG;
        *puiWidth = static_cast<UINT>(rect_.Width);
        *puiHeight = static_cast<UINT>(rect_.Height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStride(UINT* pcbStride) override {
        if (!pcbStride) return E_INVALIDARG;
        *pcbStride = bitmap_->stride();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataPointer(UINT* pcbBufferSize, WICInProcPointer* ppbData) override {
        if (!pcbBufferSize || !ppbData) return E_INVALIDARG;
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
    const bool write_;
};

HRESULT MemoryBitmap::Lock(const WICRect* prcLock, DWORD flags, IWICBitmapLock** ppILock) {
    if (!ppILock) return E_INVALIDARG;
    *ppILock = nullptr;
    const DWORD known = WICBitmapLockRead | WICBitmapLockWrite;
    if (flags == 0 || (flags & ~known)) return E_INVALIDARG;
    WICRect r{0, 0, static_cast<INT>(width_), static_cast<INT>(height_)};
    if (prcLock) {
        r = *prcLock;
        if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
            static_cast<uint64_t>(r.X) + static_cast<uint64_t>(r.Width) > width_ ||
            static_cast<uint64_t>(r.Y) + static_cast<uint64_t>(r.Height) > height_)
            return E_INVALIDARG;
    }
    const bool write = flags & WICBitmapLockWrite;
    if (write) {
        int expected = 0;
        if (!locks_.compare_exchange_strong(expected, -1)) return WINCODEC_ERR_ALREADYLOCKED;
    } else {
        int held = locks_.load();
        do {
            if (held < 0) return WINCODEC_ERR_ALREADYLOCKED;
        } while (!locks_.compare_exchange_weak(held, held + 1));
    }
    auto* lock = new (std::nothrow) BitmapLock(this, r, write);
    if (!lock) {
        if (write)
            locks_.store(0);
        else
            locks_.fetch_sub(1);
        return E_OUTOFMEMORY;
    }
    return Hand(lock, ppILock);
}

// Makes an empty bitmap of the given size, or fails with the reason.
HRESULT NewBitmap(UINT width, UINT height, const WICPixelFormatGUID& format, MemoryBitmap** bitmap) {
    *bitmap = nullptr;
    const UINT bpp = BytesPerPixel(format);
    if (bpp == 0) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bpp;
    const uint64_t bytes = SpanBytes(rowBytes, rowBytes, height);
    if (bytes == 0) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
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
    const UINT bpp = BytesPerPixel(format);
    if (bpp == 0) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bpp;
    if (stride < rowBytes) return E_INVALIDARG;
    const uint64_t needed = SpanBytes(stride, rowBytes, height);
    if (needed == 0 || bufferSize < needed) return E_INVALIDARG;
    MemoryBitmap* created = nullptr;
    HRESULT hr = NewBitmap(width, height, format, &created);
    if (FAILED(hr)) return hr;
    kernels::CopyRows(pixels, stride, created->pixels(), created->stride(), static_cast<size_t>(rowBytes), height);
    return Hand(created, bitmap);
}

HRESULT CreateBitmapCopy(const Resources& resources, IWICBitmapSource* source, IWICBitmap** bitmap) {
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
    ComRef<IWICBitmap> owner;
    Hand(created, owner.Put());
    const UINT bytes = static_cast<UINT>(SpanBytes(created->stride(), created->stride(), height));
    hr = source->CopyPixels(nullptr, created->stride(), bytes, created->pixels());
    if (FAILED(hr)) return hr;
    if (format == GUID_WICPixelFormat8bppIndexed) {
        ComRef<IWICPalette> palette;
        hr = CreatePaletteObject(resources, palette.Put());
        if (SUCCEEDED(hr)) hr = source->CopyPalette(palette.get());
        UINT count = 0;
        if (SUCCEEDED(hr)) hr = palette->GetColorCount(&count);
        if (FAILED(hr)) return hr;
        try {
            created->palette_.resize(count);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        hr = palette->GetColors(count, created->palette_.data(), &count);
        if (FAILED(hr)) return hr;
    }
    *bitmap = owner.get();
    (*bitmap)->AddRef();
    return S_OK;
}

}  // namespace hx
