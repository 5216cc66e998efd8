/*
 * Checks a requested copy and carries it out on pixels that lie readable in memory. CheckCopy
 * settles the rectangle and makes sure the destination can hold it; CopyFromView checks nothing
 * itself and relies on that having been done. ViewOf is how a source's pixels are reached.
 */
#include "pixel_source.h"

#include <limits>

#include "kernels/row_copy.h"

namespace hx {

UINT BytesPerPixel(REFWICPixelFormatGUID format) {
    if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppBGRA) return 4;
    if (format == GUID_WICPixelFormat8bppIndexed) return 1;
    return 0;
}

bool ViewOf(IWICBitmapSource* source, PixelView* view) {
    auto* viewable = dynamic_cast<PixelViewSource*>(source);
    return viewable && viewable->GetPixelView(view);
}

// A negative stride walks upward: with stride -40, Y = 2 starts 80 bytes before data.
const uint8_t* RectangleStart(const PixelView& view, const WICRect& r) {
    return view.data + static_cast<ptrdiff_t>(r.Y) * view.stride +
           static_cast<ptrdiff_t>(r.X) * BytesPerPixel(view.format);
}

void CopyFromView(const PixelView& view, const WICRect& r, UINT cbStride, BYTE* pbBuffer) {
    kernels::CopyRows(RectangleStart(view, r), view.stride, pbBuffer, cbStride,
                      static_cast<size_t>(r.Width) * BytesPerPixel(view.format), static_cast<size_t>(r.Height));
}

uint64_t SpanBytes(uint64_t stride, uint64_t rowBytes, uint64_t rows) {
    // Keeps rows - 1 from wrapping around.
    if (rows == 0) return 0;
    // The last row needs no padding: stride 16, rowBytes 12 and 3 rows take 16 * 2 + 12 = 44
    // bytes.
    uint64_t bytes = stride * (rows - 1) + rowBytes;
    return bytes > std::numeric_limits<UINT>::max() ? 0 : bytes;
}

HRESULT CheckCopy(UINT width, UINT height, UINT bpp, const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                  const BYTE* pbBuffer, WICRect* rect) {
    if (!pbBuffer) return E_INVALIDARG;
    WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect& r = prc ? *prc : whole;
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0) return E_INVALIDARG;
    // Summed in 64 bits, as X + Width can exceed an INT.
    if (static_cast<uint64_t>(r.X) + static_cast<uint64_t>(r.Width) > width ||
        static_cast<uint64_t>(r.Y) + static_cast<uint64_t>(r.Height) > height)
        return E_INVALIDARG;
    uint64_t rowBytes = static_cast<uint64_t>(r.Width) * bpp;
    if (cbStride < rowBytes) return E_INVALIDARG;
    uint64_t needed = SpanBytes(cbStride, rowBytes, static_cast<uint64_t>(r.Height));
    // Height is positive here, so a zero from SpanBytes means too large.
    if (needed == 0 || cbBufferSize < needed) return E_INVALIDARG;
    *rect = r;
    return S_OK;
}

}  // namespace hx
