// RGBA <-> BGRA conversion of whole rows: bytes 0 and 2 of every pixel swap
// places. A negative source stride walks the source upward, so a vertical
// flip costs nothing extra. Source and destination must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::kernels {

void SwizzleRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                     size_t rows);
void SwizzleRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                 size_t rows);

}  // namespace hx::kernels
