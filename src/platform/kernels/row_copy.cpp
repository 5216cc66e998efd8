/*
 * Copies rows of bytes between strided buffers by a plain byte loop, by memcpy, or by stores that
 * bypass the cache. The streaming entry aligns each row's destination by itself and fences once
 * after the last row; without SSE2 it hands the whole job to the memcpy version. No state is kept
 * between calls.
 */
#include "kernels/row_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hx::kernels {

void CopyRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
                  size_t rows) {
    for (size_t y = 0; y < rows; ++y) {
        // The cast keeps the product signed: with a stride of -64, row 2 starts at src - 128.
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (size_t i = 0; i < rowBytes; ++i) d[i] = s[i];
    }
}

void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
              size_t rows) {
    // Leaves before any pointer is used, so an empty copy never reaches memcpy.
    if (rows == 0 || rowBytes == 0) return;
    // Tightly packed on both sides: one block.
    if (srcStride == dstStride && srcStride > 0 && static_cast<size_t>(srcStride) == rowBytes) {
        // Three rows of 256 bytes become one copy of 768. A negative stride cannot come here, as
        // its later rows lie below src.
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride,
                    rowBytes);
}

namespace {

#if defined(__SSE2__)
// Aligned non-temporal stores from unaligned loads; the unaligned ends of
// the row go through memcpy.
void StreamRow(const uint8_t* __restrict s, uint8_t* __restrict d, size_t n) {
    // Bytes up to the next 16-byte boundary of d: an address ending in 5 gives 11, and the outer
    // mask turns 16 into 0 when d is already aligned.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
    // A short row may end before the boundary; then both loops are skipped and the tail copy is
    // empty.
    if (head > n) head = n;
    std::memcpy(d, s, head);
    size_t i = head;
    // The streaming store faults on an unaligned address. Starting at head and moving in multiples
    // of 16 keeps d + i aligned, while s may have any alignment.
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    // At most 15 bytes are left here.
    std::memcpy(d + i, s + i, n - i);
}
#endif

}  // namespace

void StreamRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t rowBytes,
                size_t rows) {
#if defined(__SSE2__)
    for (size_t y = 0; y < rows; ++y)
        StreamRow(src + static_cast<ptrdiff_t>(y) * srcStride, dst + static_cast<ptrdiff_t>(y) * dstStride, rowBytes);
    // Streaming stores are weakly ordered: they must be visible before the
    // buffer is handed to another thread.
    _mm_sfence();
#else
    CopyRows(src, srcStride, dst, dstStride, rowBytes, rows);
#endif
}

}  // namespace hx::kernels
