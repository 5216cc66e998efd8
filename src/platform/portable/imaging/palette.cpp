// Palettes: colours fitted to an image, or set from another palette.
#include <algorithm>
#include <new>

#include "imaging_objects.h"
#include "pixel_source.h"

namespace hx {
namespace {

class Palette final : public ComObject<IWICPalette> {
public:
    explicit Palette(Resources resources) : resources_(std::move(resources)) {}

    // IWICPalette
    HRESULT STDMETHODCALLTYPE InitializeFromBitmap(IWICBitmapSource* pISurface, UINT colorCount,
                                                   BOOL fAddTransparentColor) override {
        if (!pISurface) return E_INVALIDARG;
        const UINT fitted = fAddTransparentColor ? colorCount - 1 : colorCount;
        if (colorCount < 2 || colorCount > 256) return E_INVALIDARG;
        WICPixelFormatGUID format{};
        UINT width = 0, height = 0;
        HRESULT hr = pISurface->GetPixelFormat(&format);
        if (SUCCEEDED(hr)) hr = pISurface->GetSize(&width, &height);
        if (FAILED(hr)) return hr;
        if (format != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;

        PixelView view;
        PooledBuffer copy;
        hr = ReadPixels32(pISurface, width, height, format, &view, &copy);
        if (FAILED(hr)) return hr;
        uint32_t colors[256];
        size_t n;
        try {
            // The fitter keeps its working lists between frames, growing
            // them when a frame needs more.
            std::lock_guard<std::mutex> lock(resources_->kernelMutex);
            n = resources_->fitter.Fit(view.data, view.stride, width, height, fitted, colors);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (n == 0 || n > fitted) return E_FAIL;
        if (fAddTransparentColor) colors[n++] = 0x00000000u;
        std::copy(colors, colors + n, colors_);
        count_ = static_cast<UINT>(n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) override {
        if (!pcCount) return E_INVALIDARG;
        *pcCount = count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColors(UINT colorCount, WICColor* pColors, UINT* pcActualColors) override {
        if (!pColors || !pcActualColors) return E_INVALIDARG;
        if (count_ == 0) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        const UINT n = std::min(colorCount, count_);
        std::copy(colors_, colors_ + n, pColors);
        *pcActualColors = n;
        return S_OK;
    }

    void Set(const WICColor* colors, UINT count) {
        std::copy(colors, colors + count, colors_);
        count_ = count;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICPalette; }

private:
    Resources resources_;
    WICColor colors_[256] = {};
    UINT count_ = 0;
};

}  // namespace

HRESULT CreatePaletteObject(const Resources& resources, IWICPalette** palette) {
    if (!palette) return E_INVALIDARG;
    return Hand(new (std::nothrow) Palette(resources), palette);
}

HRESULT SetPaletteColors(IWICPalette* palette, const WICColor* colors, UINT count) {
    auto* own = dynamic_cast<Palette*>(palette);
    if (!own) return E_NOTIMPL;  // only palettes of this platform take colours this way
    if (!colors || count == 0 || count > 256) return E_INVALIDARG;
    own->Set(colors, count);
    return S_OK;
}

}  // namespace hx
