// The objects of the imaging stand-in, as their factory creates them.
#pragma once

#include <memory>
#include <mutex>

#include "com_object.h"
#include "imaging.h"
#include "kernels/diffusion.h"
#include "kernels/palette_fit.h"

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
HRESULT CreateGifEncoder(const Resources& resources, IWICBitmapEncoder** encoder);

// Sets a palette created by CreatePaletteObject to the given colours.
HRESULT SetPaletteColors(IWICPalette* palette, const WICColor* colors, UINT count);

}  // namespace hx
