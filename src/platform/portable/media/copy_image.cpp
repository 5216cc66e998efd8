#include <cstddef>

#include "kernels/row_copy.h"
#include "media_foundation.h"
#include "row_bands.h"

namespace {

// Pictures this large are copied past the cache: they are read again only
// by the encoder, after other work has been through the cache.
constexpr uint64_t kStreamingBytes = uint64_t{2} << 20;

}  // namespace

HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines) {
    if (dwLines == 0 || dwWidthInBytes == 0) return S_OK;
    if (!pDest || !pSrc) return E_POINTER;
    // A stride narrower than a row would make the rows overlap.
    auto magnitude = [](LONG stride) { return stride < 0 ? -static_cast<int64_t>(stride) : int64_t{stride}; };
    if (dwLines > 1 && (magnitude(lDestStride) < dwWidthInBytes || magnitude(lSrcStride) < dwWidthInBytes))
        return E_INVALIDARG;
    const uint64_t bytes = uint64_t{dwWidthInBytes} * dwLines;
    auto copy = bytes >= kStreamingBytes ? hx::kernels::StreamRows : hx::kernels::CopyRows;
    auto copyBand = [&](size_t first, size_t rows) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(first);
        copy(pSrc + row * lSrcStride, lSrcStride, pDest + row * lDestStride, lDestStride, dwWidthInBytes, rows);
    };
    hx::InRowBands(dwLines, static_cast<size_t>(bytes), copyBand);
    return S_OK;
}
