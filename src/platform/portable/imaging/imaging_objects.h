// The objects of the imaging stand-in, as their factory creates them.
#pragma once

#include "com_object.h"
#include "imaging.h"
#include "pixel_source.h"

namespace hx {

// Palettes and indexed pixels have one way through this platform: a
// converter to indices hands the GIF encoder its RGBA pixels and the number
// of colours its palette was to take, and the encoder fits the palette and
// diffuses as it codes each frame (see gif/frame_delta.h). Neither a palette
// nor a converter to indices gives out colours or indices of its own.

HRESULT CreateImagingFactory(REFIID riid, void** ppv);
// Bitmaps hold 32-bit pixels (RGBA or BGRA); other formats are refused.
HRESULT CreateMemoryBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride, UINT bufferSize,
                           const BYTE* pixels, IWICBitmap** bitmap);
HRESULT CreateBitmapCopy(IWICBitmapSource* source, IWICBitmap** bitmap);
HRESULT CreateFlipRotator(IWICBitmapFlipRotator** flipRotator);
HRESULT CreateFormatConverter(IWICFormatConverter** converter);
HRESULT CreatePaletteObject(IWICPalette** palette);
HRESULT CreateFileStream(IWICStream** stream);
HRESULT CreateGifEncoder(IWICBitmapEncoder** encoder);

// What a palette initialised from a bitmap is to be fitted to: the source,
// and how many colours besides the transparent entry. False for a palette
// not initialised so.
struct PendingFit {
    ComRef<IWICBitmapSource> source;
    UINT colours = 0;
};
bool PendingFitOf(IWICPalette* palette, PendingFit* fit);

// What a converter to indexed pixels will yield, for the consumer that does
// the fitting and the diffusion: RGBA pixels readable in place, and the
// colours to fit to them. Holding `keep` keeps the pixels. False when the
// source is not such a converter.
struct IndexedPlan {
    ComRef<IWICBitmapSource> keep;
    PixelView pixels;
    UINT colours = 0;
};
bool IndexedPlanOf(IWICBitmapSource* source, IndexedPlan* plan);

}  // namespace hx
