#include "pixel_source.h"

#include <limits>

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

HRESULT ReadPixels32(IWICBitmapSource* source, UINT width, UINT height, const WICPixelFormatGUID& format,
                     PixelView* view, PooledBuffer* copy) {
    if (ViewOf(source, view)) return S_OK;
    const uint64_t stride = static_cast<uint64_t>(width) * 4;
    const uint64_t bytes = SpanBytes(stride, stride, height);
    if (bytes == 0) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    *copy = PooledBuffer::Acquire(static_cast<size_t>(bytes));
    if (!*copy) return E_OUTOFMEMORY;
    HRESULT hr = source->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes), copy->data());
    if (FAILED(hr)) return hr;
    *view = PixelView{copy->data(), static_cast<ptrdiff_t>(stride), width, height, format};
    return S_OK;
}

uint64_t SpanBytes(uint64_t stride, uint64_t rowBytes, uint64_t rows) {
    if (rows == 0) return 0;
    uint64_t bytes = stride * (rows - 1) + rowBytes;
    return bytes > std::numeric_limits<UINT>::max() ? 0 : bytes;
}

HRESULT CheckCopy(UINT width, UINT height, UINT bpp, const WICRect* prc, UINT cbStride, UINT cbBufferSize,
                  const BYTE* pbBuffer, WICRect* rect) {
    if (!pbBuffer) return E_INVALIDARG;
    WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect& r = prc ? *prc : whole;
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0) return E_INVALIDARG;
    if (static_cast<uint64_t>(r.X) + static_cast<uint64_t>(r.Width) > width ||
        static_cast<uint64_t>(r.Y) + static_cast<uint64_t>(r.Height) > height)
        return E_INVALIDARG;
    uint64_t rowBytes = static_cast<uint64_t>(r.Width) * bpp;
    if (cbStride < rowBytes) return E_INVALIDARG;
    uint64_t needed = SpanBytes(cbStride, rowBytes, static_cast<uint64_t>(r.Height));
    if (needed == 0 || cbBufferSize < needed) return E_INVALIDARG;
    *rect = r;
    return S_OK;
}

}  // namespace hx
