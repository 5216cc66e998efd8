#include "kernels/row_copy.h"

#include <cstring>

#include "kernels/kernel_dispatch.h"

namespace hx::kernels {

void CopyRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
                  size_t rows) {
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (size_t i = 0; i < rowBytes; ++i) d[i] = s[i];
    }
}

void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
              size_t rows) {
    if (ReferenceKernelsForced()) {
        CopyRows_ref(src, srcStride, dst, dstStride, rowBytes, rows);
        return;
    }
    if (rows == 0 || rowBytes == 0) return;
    // Tightly packed on both sides: one block.
    if (srcStride == dstStride && srcStride > 0 && static_cast<size_t>(srcStride) == rowBytes) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride,
                    rowBytes);
}

}  // namespace hx::kernels
