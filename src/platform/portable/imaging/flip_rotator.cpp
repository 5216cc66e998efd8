// A source that yields the rows of another in reverse order.
#include <new>

#include "derived_source.h"
#include "imaging_objects.h"
#include "pixel_source.h"

namespace hx {
namespace {

// Moves no pixels of its own accord: it hands out its source's view with the start and stride
// turned round, and CopyPixels copies through that same view.
class FlipRotator final : public DerivedSource<IWICBitmapFlipRotator>, public PixelViewSource {
public:
    // IWICBitmapFlipRotator
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) override {
        // source_ doubles as the mark of a finished Initialize and is set last. A failed attempt
        // may leave a size or format behind, but the getters still report not initialised and
        // Initialize may be tried again.
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!pISource) return E_INVALIDARG;
        if (options != WICBitmapTransformRotate0 && options != WICBitmapTransformFlipVertical)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        HRESULT hr = pISource->GetSize(&width_, &height_);
        if (SUCCEEDED(hr)) hr = pISource->GetPixelFormat(&format_);
        if (FAILED(hr)) return hr;
        if (BytesPerPixel(format_) == 0) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        // The rows are read in place, walked the other way.
        PixelView view;
        // This view only proves that the source can give one. It is not kept; each later use asks
        // the source afresh.
        if (!ViewOf(pISource, &view)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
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
        WICRect r;
        HRESULT hr = CheckCopy(width_, height_, BytesPerPixel(format_), prc, cbStride, cbBufferSize, pbBuffer, &r);
        if (FAILED(hr)) return hr;
        PixelView view;
        if (!GetPixelView(&view)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        CopyFromView(view, r, cbStride, pbBuffer);
        return S_OK;
    }

    bool GetPixelView(PixelView* view) override {
        if (!source_ || !ViewOf(source_.get(), view)) return false;
        if (flip_) {
            // The view starts at the last row and steps back. With 3 rows and a stride of 400,
            // data moves on by 800 and the stride becomes -400, so the rows are read at 800, 400
            // and 0. A second flip on top moves data by 2 * -400, back to 0, and restores the
            // stride.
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
