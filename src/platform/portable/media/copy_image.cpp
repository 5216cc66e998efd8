#include <cstring>

#include "media_foundation.h"

HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines) {
    if (dwLines == 0 || dwWidthInBytes == 0) return S_OK;
    if (!pDest || !pSrc) return E_POINTER;
    // A stride narrower than a row would make the rows overlap.
    auto magnitude = [](LONG stride) { return stride < 0 ? -static_cast<int64_t>(stride) : int64_t{stride}; };
    if (dwLines > 1 && (magnitude(lDestStride) < dwWidthInBytes || magnitude(lSrcStride) < dwWidthInBytes))
        return E_INVALIDARG;
    BYTE* d = pDest;
    const BYTE* s = pSrc;
    for (DWORD y = 0; y < dwLines; ++y) {
        std::memcpy(d, s, dwWidthInBytes);
        if (y + 1 < dwLines) {
            d += lDestStride;
            s += lSrcStride;
        }
    }
    return S_OK;
}
