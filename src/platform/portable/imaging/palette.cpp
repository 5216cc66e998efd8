// Palettes: colours fitted to an image, or set from another palette. Fitting
// waits until the colours are first asked for, so a palette that is only
// described to a consumer which fits its own never costs a pass.
#include <algorithm>
#include <mutex>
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
        if (colorCount < 2 || colorCount > 256) return E_INVALIDARG;
        WICPixelFormatGUID format{};
        UINT width = 0, height = 0;
        HRESULT hr = pISurface->GetPixelFormat(&format);
        if (SUCCEEDED(hr)) hr = pISurface->GetSize(&width, &height);
        if (FAILED(hr)) return hr;
        if (format != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.source = ComRef<IWICBitmapSource>::Retain(pISurface);
        pending_.colours = fAddTransparentColor ? colorCount - 1 : colorCount;
        pending_.transparent = fAddTransparentColor;
        count_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) override {
        if (!pcCount) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        const HRESULT hr = Fit();
        if (FAILED(hr)) return hr;
        *pcCount = count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColors(UINT colorCount, WICColor* pColors, UINT* pcActualColors) override {
        if (!pColors || !pcActualColors) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        const HRESULT hr = Fit();
        if (FAILED(hr)) return hr;
        if (count_ == 0) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        const UINT n = std::min(colorCount, count_);
        std::copy(colors_, colors_ + n, pColors);
        *pcActualColors = n;
        return S_OK;
    }

    void Set(const WICColor* colors, UINT count) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = PendingFit();
        std::copy(colors, colors + count, colors_);
        count_ = count;
    }

    bool Pending(PendingFit* fit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending_.source) return false;
        *fit = pending_;
        return true;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICPalette; }

private:
    // Fits the colours a bitmap was given for, once; a failed fit is tried
    // again when next asked.
    HRESULT Fit() {
        if (!pending_.source) return S_OK;
        IWICBitmapSource* source = pending_.source.get();
        UINT width = 0, height = 0;
        HRESULT hr = source->GetSize(&width, &height);
        if (FAILED(hr)) return hr;
        PixelView view;
        PooledBuffer copy;
        hr = ReadPixels32(source, width, height, GUID_WICPixelFormat32bppRGBA, &view, &copy);
        if (FAILED(hr)) return hr;
        uint32_t colors[256];
        size_t n;
        try {
            // The fitter keeps its working lists between frames, growing
            // them when a frame needs more.
            std::lock_guard<std::mutex> lock(resources_->kernelMutex);
            n = resources_->fitter.Fit(view.data, view.stride, width, height, pending_.colours, colors);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (n == 0 || n > pending_.colours) return E_FAIL;
        if (pending_.transparent) colors[n++] = 0x00000000u;
        std::copy(colors, colors + n, colors_);
        count_ = static_cast<UINT>(n);
        pending_ = PendingFit();
        return S_OK;
    }

    Resources resources_;
    std::mutex mutex_;  // a palette may be read from more than one thread
    PendingFit pending_;  // set while the colours are still to be fitted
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

bool PendingFitOf(IWICPalette* palette, PendingFit* fit) {
    auto* own = dynamic_cast<Palette*>(palette);
    return own && own->Pending(fit);
}

}  // namespace hx
