// Palettes: the colours an image is to be fitted to, for the GIF encoder
// that fits and diffuses as it codes the frame (see imaging_objects.h). A
// palette never holds colours of its own, so it has none to give out.
#include <mutex>
#include <new>

#include "imaging_objects.h"

namespace hx {
namespace {

class Palette final : public ComObject<IWICPalette> {
public:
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
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) override {
        return pcCount ? WINCODEC_ERR_PALETTEUNAVAILABLE : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetColors(UINT, WICColor* pColors, UINT* pcActualColors) override {
        return pColors && pcActualColors ? WINCODEC_ERR_PALETTEUNAVAILABLE : E_INVALIDARG;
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
    std::mutex mutex_;  // a palette may be used from more than one thread
    PendingFit pending_;
};

}  // namespace

HRESULT CreatePaletteObject(IWICPalette** palette) {
    if (!palette) return E_INVALIDARG;
    return Hand(new (std::nothrow) Palette(), palette);
}

bool PendingFitOf(IWICPalette* palette, PendingFit* fit) {
    auto* own = dynamic_cast<Palette*>(palette);
    return own && own->Pending(fit);
}

}  // namespace hx
