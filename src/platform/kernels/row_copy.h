// Copies rows of bytes between buffers of different strides. A negative
// stride walks that buffer upward. Source and destination must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::kernels {

void CopyRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
                  size_t rows);
void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
              size_t rows);
// The same copy for large pictures whose destination is not read again
// soon: its stores bypass the cache, so the copy neither reads the
// destination in first nor evicts what other threads are working on.
void StreamRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
                size_t rows);

}  // namespace hx::kernels
