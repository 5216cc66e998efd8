// What the imaging objects share: pixel formats, the checks every pixel copy
// makes, and direct views of pixels that objects can hand each other so a
// chain of sources costs no extra pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging.h"

namespace hx {

// Bytes per pixel of a supported format, 0 for any other.
UINT BytesPerPixel(REFWICPixelFormatGUID format);

// Pixels readable in place: rows `stride` bytes apart (negative: upward).
struct PixelView {
    const uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format{};
};

// Implemented by sources whose pixels exist in memory as they would be
// copied out (bitmaps, and flip-rotators over them).
class PixelViewSource {
public:
    virtual bool GetPixelView(PixelView* view) = 0;

protected:
    ~PixelViewSource() = default;
};

// Returns the view of source when it has one. Every source of this
// platform is read through views: one without a view is not taken.
bool ViewOf(IWICBitmapSource* source, PixelView* view);

// The first pixel of the rectangle r (checked by CheckCopy) of view, and a
// copy of the rectangle to rows cbStride apart.
const uint8_t* RectangleStart(const PixelView& view, const WICRect& r);
void CopyFromView(const PixelView& view, const WICRect& r, UINT cbStride, BYTE* pbBuffer);

// Checks the arguments of CopyPixels against an image of width x height with
// bpp bytes per pixel, and resolves a null rectangle to the whole image.
HRESULT CheckCopy(UINT width, UINT height, UINT bpp, const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                  const BYTE* pbBuffer, WICRect* rect);

// The bytes an image of rows x rowBytes takes with rows stride apart, or 0
// when that does not fit in 32 bits.
uint64_t SpanBytes(uint64_t stride, uint64_t rowBytes, uint64_t rows);

}  // namespace hx
