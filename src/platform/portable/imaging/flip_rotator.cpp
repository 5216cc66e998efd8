// A source that yields the rows of another in reverse order.
#include <cstring>
#include <vector>

#include "derived_source.h"
#include "imaging_objects.h"
#include "kernels/row_copy.h"
#include "pixel_source.h"

namespace hx {
namespace {

class FlipRotator final : public DerivedSource<IWICBitmapFlipRotator>, public PixelViewSource {
public:
    // IWICBitmapFlipRotator
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) override {
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!pISource) return E_INVALIDARG;
        if (options != WICBitmapTransformRotate0 && options != WICBitmapTransformFlipVertical)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        HRESULT hr = pISource->GetSize(&width_, &height_);
        if (SUCCEEDED(hr)) hr = pISource->GetPixelFormat(&format_);
        if (FAILED(hr)) return hr;
        if (BytesPerPixel(format_) == 0) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        flip_ = options == WICBitmapTransformFlipVertical;
        source_ = ComRef<IWICBitmapSource>::Retain(pISource);
        return S_OK;
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        return source_->CopyPalette(pIPalette);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        const UINT bpp = BytesPerPixel(format_);
        WICRect r;
        HRESULT hr = CheckCopy(width_, height_, bpp, prc, cbStride, cbBufferSize, pbBuffer, &r);
        if (FAILED(hr)) return hr;
        if (!flip_) return source_->CopyPixels(&r, cbStride, cbBufferSize, pbBuffer);
        const size_t rowBytes = static_cast<size_t>(r.Width) * bpp;
        // Row y of the result is row height - 1 - y of the source.
        WICRect mirrored{r.X, static_cast<INT>(height_) - r.Y - r.Height, r.Width, r.Height};
        PixelView view;
        if (ViewOf(source_.get(), &view)) {
            const uint8_t* last = view.data + static_cast<ptrdiff_t>(mirrored.Y + mirrored.Height - 1) * view.stride +
                                  static_cast<ptrdiff_t>(r.X) * bpp;
            kernels::CopyRows(last, -view.stride, pbBuffer, cbStride, rowBytes, static_cast<size_t>(r.Height));
            return S_OK;
        }
        // A source without a view is copied as it is, then its rows swapped.
        hr = source_->CopyPixels(&mirrored, cbStride, cbBufferSize, pbBuffer);
        if (FAILED(hr)) return hr;
        std::vector<uint8_t> row;
        try {
            row.resize(rowBytes);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (size_t top = 0, bottom = static_cast<size_t>(r.Height) - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = pbBuffer + top * cbStride;
            uint8_t* b = pbBuffer + bottom * cbStride;
            std::memcpy(row.data(), a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, row.data(), rowBytes);
        }
        return S_OK;
    }

    bool GetPixelView(PixelView* view) override {
        if (!source_ || !ViewOf(source_.get(), view)) return false;
        if (flip_) {
            view->data += static_cast<ptrdiff_t>(view->height - 1) * view->stride;
            view->stride = -view->stride;
        }
        return true;
    }

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_IWICBitmapSource || riid == IID_IWICBitmapFlipRotator;
    }

private:
    bool flip_ = false;
};

}  // namespace

HRESULT CreateFlipRotator(IWICBitmapFlipRotator** flipRotator) {
    if (!flipRotator) return E_INVALIDARG;
    return Hand(new (std::nothrow) FlipRotator(), flipRotator);
}

}  // namespace hx
