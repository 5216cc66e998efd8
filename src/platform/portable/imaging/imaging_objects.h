// The objects of the imaging stand-in, as their factory creates them.
#pragma once

#include <memory>
#include <mutex>

#include "com_object.h"
#include "imaging.h"
#include "kernels/diffusion.h"
#include "kernels/palette_fit.h"
#include "pixel_source.h"

namespace hx {

// What every object of one factory shares: the working memory of palette
// fitting and diffusion, kept from frame to frame.
struct ImagingResources {
    std::mutex kernelMutex;  // guards the two kernels below
    kernels::PaletteFitter fitter;
    kernels::Ditherer ditherer;
};
using Resources = std::shared_ptr<ImagingResources>;

HRESULT CreateImagingFactory(REFIID riid, void** ppv);
HRESULT CreateMemoryBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride, UINT bufferSize,
                           const BYTE* pixels, IWICBitmap** bitmap);
HRESULT CreateBitmapCopy(const Resources& resources, IWICBitmapSource* source, IWICBitmap** bitmap);
HRESULT CreateFlipRotator(IWICBitmapFlipRotator** flipRotator);
HRESULT CreateFormatConverter(const Resources& resources, IWICFormatConverter** converter);
HRESULT CreatePaletteObject(const Resources& resources, IWICPalette** palette);
HRESULT CreateFileStream(IWICStream** stream);
HRESULT CreateGifEncoder(IWICBitmapEncoder** encoder);

// Sets a palette created by CreatePaletteObject to the given colours.
HRESULT SetPaletteColors(IWICPalette* palette, const WICColor* colors, UINT count);

// A palette initialised from a bitmap fits its colours only when first asked
// for them. Until then this tells what it will be fitted to: the source and
// how many colours, and whether a transparent entry follows them. False for
// any other palette.
struct PendingFit {
    ComRef<IWICBitmapSource> source;
    UINT colours = 0;
    bool transparent = false;
};
bool PendingFitOf(IWICPalette* palette, PendingFit* fit);

// What a converter to indexed pixels will yield, for a consumer that does
// the fitting and the diffusion itself: RGBA pixels readable in place, and
// the colours to fit to them. Holding `keep` keeps the pixels. False when
// the source is not such a converter, or its palette is not still to be
// fitted to the very pixels it converts.
struct IndexedPlan {
    ComRef<IWICBitmapSource> keep;
    PixelView pixels;
    UINT colours = 0;
};
bool IndexedPlanOf(IWICBitmapSource* source, IndexedPlan* plan);

}  // namespace hx
