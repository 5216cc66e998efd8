// Pixel format conversion: 32-bit RGBA to BGRA by swizzling, and to 8-bit
// indices for the GIF encoder, which fits the palette and diffuses itself
// (see imaging_objects.h).
#include <new>

#include "derived_source.h"
#include "imaging_objects.h"
#include "kernels/swizzle.h"
#include "pixel_source.h"
#include "row_bands.h"

namespace hx {
namespace {

// Whether two views show the same pixels, in whatever row order.
bool SameMemory(const PixelView& a, const PixelView& b) {
    // Finds the lowest row address. A flipped view of 3 rows starts at offset 800 with a stride of
    // -400, and 800 + 2 * -400 leads back to 0, where the unflipped view starts.
    auto first = [](const PixelView& v) {
        return v.stride < 0 ? v.data + static_cast<ptrdiff_t>(v.height - 1) * v.stride : v.data;
    };
    auto span = [](const PixelView& v) { return v.stride < 0 ? -v.stride : v.stride; };
    // Addresses are compared, not contents: two separate copies of one picture do not match.
    return first(a) == first(b) && span(a) == span(b) && a.width == b.width && a.height == b.height &&
           a.format == b.format;
}

// Works in one of two ways, fixed by Initialize: for a 32-bit target CopyPixels copies or swizzles
// on demand, and for indices no pixel is converted here and Plan passes the source's view and the
// colour count on.
class FormatConverter final : public DerivedSource<IWICFormatConverter> {
public:
    // IWICFormatConverter
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                                         WICBitmapDitherType dither, IWICPalette* pIPalette,
                                         double alphaThresholdPercent,
                                         WICBitmapPaletteType paletteTranslate) override {
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!pISource) return E_INVALIDARG;
        // Phrased as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(alphaThresholdPercent >= 0.0 && alphaThresholdPercent <= 100.0)) return E_INVALIDARG;
        if (paletteTranslate < WICBitmapPaletteTypeCustom || paletteTranslate > 12) return E_INVALIDARG;
        WICPixelFormatGUID srcFormat{};
        HRESULT hr = pISource->GetPixelFormat(&srcFormat);
        if (SUCCEEDED(hr)) hr = pISource->GetSize(&width_, &height_);
        if (FAILED(hr)) return hr;
        if (srcFormat != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        // The pixels are read in place.
        PixelView pixels;
        if (!ViewOf(pISource, &pixels)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;

        // A 32-bit target needs no palette, so neither it nor a threshold within range is looked
        // at.
        if (dstFormat == GUID_WICPixelFormat32bppBGRA || dstFormat == GUID_WICPixelFormat32bppRGBA) {
            if (dither != WICBitmapDitherTypeNone) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        } else if (dstFormat == GUID_WICPixelFormat8bppIndexed) {
            // Frames are opaque: only a threshold of 0 (no pixel transparent)
            // is offered, and only a palette still to be fitted to the very
            // pixels converted, which the encoder fits as it diffuses.
            if (!pIPalette) return WINCODEC_ERR_PALETTEUNAVAILABLE;
            if (dither != WICBitmapDitherTypeErrorDiffusion || alphaThresholdPercent != 0.0)
                return WINCODEC_ERR_UNSUPPORTEDOPERATION;
            PendingFit fit;
            PixelView fitted;
            // The order matters: fit.source may be read only once PendingFitOf has filled it. Row
            // order is left out of the match because it does not change which colours occur, so a
            // palette fitted to a bitmap also serves a flipped view of it.
            if (!PendingFitOf(pIPalette, &fit) || !ViewOf(fit.source.get(), &fitted) || !SameMemory(pixels, fitted))
                return WINCODEC_ERR_UNSUPPORTEDOPERATION;
            colours_ = fit.colours;
        } else {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        // Format and source are stored only after every check has passed, so a refused call leaves
        // the converter uninitialised.
        format_ = dstFormat;
        source_ = ComRef<IWICBitmapSource>::Retain(pISource);
        return S_OK;
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override {
        if (!pIPalette) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    // Indices are never given out: only the GIF encoder takes them, through
    // IndexedPlanOf.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                                         BYTE* pbBuffer) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        if (format_ == GUID_WICPixelFormat8bppIndexed) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        WICRect r;
        // Both formats that get this far take 4 bytes a pixel.
        HRESULT hr = CheckCopy(width_, height_, 4, prc, cbStride, cbBufferSize, pbBuffer, &r);
        if (FAILED(hr)) return hr;
        PixelView view;
        if (!ViewOf(source_.get(), &view)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        if (format_ == GUID_WICPixelFormat32bppRGBA) {
            CopyFromView(view, r, cbStride, pbBuffer);
            return S_OK;
        }
        // The rectangle's start is found in the view's own row order, so a flipped source needs no
        // special case. With a view stride of -400, the band from row 2 reads 800 bytes below the
        // start while its output lies 2 * cbStride further on.
        const uint8_t* const from = RectangleStart(view, r);
        const size_t width = static_cast<size_t>(r.Width);
        auto swizzleBand = [&](size_t first, size_t rows) {
            kernels::SwizzleRows(from + static_cast<ptrdiff_t>(first) * view.stride, view.stride,
                                 pbBuffer + static_cast<ptrdiff_t>(first) * cbStride, cbStride, width, rows);
        };
        // The second argument is the amount of pixel data: 640 by 480 pixels make 640 * 4 * 480 =
        // 1228800 bytes.
        InRowBands(static_cast<size_t>(r.Height), width * 4 * static_cast<size_t>(r.Height), swizzleBand);
        return S_OK;
    }

    bool Plan(IndexedPlan* plan) {
        if (!source_ || format_ != GUID_WICPixelFormat8bppIndexed) return false;
        PixelView pixels;
        if (!ViewOf(source_.get(), &pixels)) return false;
        // The view in the plan is only borrowed. Retaining the converter keeps its source_ alive
        // as well, so the pixels can be read after the caller has let both go.
        plan->keep = ComRef<IWICBitmapSource>::Retain(this);
        plan->pixels = pixels;
        plan->colours = colours_;
        return true;
    }

protected:
    bool Answers(REFIID riid) const override {
        return riid == IID_IWICBitmapSource || riid == IID_IWICFormatConverter;
    }

private:
    UINT colours_ = 0;  // the palette's, for indices
};

}  // namespace

HRESULT CreateFormatConverter(IWICFormatConverter** converter) {
    if (!converter) return E_INVALIDARG;
    return Hand(new (std::nothrow) FormatConverter(), converter);
}

// Recognises its own class by dynamic_cast. A null source, any other kind of source, or a
// converter not set up for indices gives false and leaves the plan untouched.
bool IndexedPlanOf(IWICBitmapSource* source, IndexedPlan* plan) {
    auto* converter = dynamic_cast<FormatConverter*>(source);
    return converter && converter->Plan(plan);
}

}  // namespace hx
