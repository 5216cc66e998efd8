#include "kernels/swizzle.h"

#include <cstring>

#include "kernels/kernel_dispatch.h"

namespace hx::kernels {

void SwizzleRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                     size_t rows) {
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (size_t x = 0; x < width; ++x) {
            d[4 * x + 0] = s[4 * x + 2];
            d[4 * x + 1] = s[4 * x + 1];
            d[4 * x + 2] = s[4 * x + 0];
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
}

namespace {

// Whole pixels as 32-bit words: the compiler turns this loop into vector
// shuffles. memcpy keeps unaligned rows well-defined.
void SwizzleRow(const uint8_t* __restrict s, uint8_t* __restrict d, size_t width) {
    constexpr size_t kBatch = 64;
    uint32_t words[kBatch];
    size_t x = 0;
    while (x < width) {
        const size_t n = width - x < kBatch ? width - x : kBatch;
        std::memcpy(words, s + 4 * x, 4 * n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = words[i];
            words[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        }
        std::memcpy(d + 4 * x, words, 4 * n);
        x += n;
    }
}

}  // namespace

void SwizzleRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                 size_t rows) {
    if (ReferenceKernelsForced()) {
        SwizzleRows_ref(src, srcStride, dst, dstStride, width, rows);
        return;
    }
    for (size_t y = 0; y < rows; ++y)
        SwizzleRow(src + static_cast<ptrdiff_t>(y) * srcStride, dst + static_cast<ptrdiff_t>(y) * dstStride, width);
}

}  // namespace hx::kernels
