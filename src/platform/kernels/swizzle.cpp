/*
 * Swaps bytes 0 and 2 of 4-byte pixels, which is its own inverse and so serves both directions.
 * The dispatching entry picks one row routine per call and runs it over the rows. The AVX2 routine
 * passes its leftover pixels to the SSE2 one, which finishes its own as single words. These paths
 * must give the same bytes as the reference loop, so a change to the pixel layout has to reach
 * each of them.
 */
#include "kernels/swizzle.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Depends on the processor family only, not on build flags: the target attribute lets the AVX2
// routine compile in a baseline build, and a run-time check decides its use.
#define HX_SWIZZLE_AVX2 1
#endif

#include "kernels/kernel_dispatch.h"

namespace hx::kernels {

void SwizzleRows_ref(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                     size_t rows) {
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (size_t x = 0; x < width; ++x) {
            // Byte 0 of the output is written before byte 0 of the source is read, so converting
            // in place would lose it.
            d[4 * x + 0] = s[4 * x + 2];
            d[4 * x + 1] = s[4 * x + 1];
            d[4 * x + 2] = s[4 * x + 0];
            d[4 * x + 3] = s[4 * x + 3];
        }
    }
}

namespace {

// With byte 0 lowest in the word, 0x44332211 becomes 0x44112233.
inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

// Four pixels at a time in SSE2 registers (every x86-64 has them), the rest
// as 32-bit words; memcpy keeps unaligned rows well-defined.
void SwizzleRow(const uint8_t* __restrict s, uint8_t* __restrict d, size_t width) {
    size_t x = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        // The shift leaves byte 3 above byte 2, so the mask comes after it; for blue the mask
        // comes first, or byte 1 would land in byte 3.
        const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        const __m128i out = _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(red, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), out);
    }
#endif
    for (; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, s + 4 * x, 4);
        v = SwapRedBlue(v);
        std::memcpy(d + 4 * x, &v, 4);
    }
}

#if defined(HX_SWIZZLE_AVX2)
// Eight pixels a step with one byte shuffle; the rest of the row as above.
__attribute__((target("avx2"))) void SwizzleRowAvx2(const uint8_t* __restrict s, uint8_t* __restrict d,
                                                    size_t width) {
    // The shuffle works within each 16-byte half and cannot cross between them, so both halves
    // carry the same indexes, 0 to 15.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_shuffle_epi8(v, order));
    }
    // Up to seven pixels remain. For a width of 21, two steps cover 16, then SSE2 takes four and
    // the word loop one.
    SwizzleRow(s + 4 * x, d + 4 * x, width - x);
}
#endif

}  // namespace

void SwizzleRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, size_t width,
                 size_t rows) {
    auto row = SwizzleRow;
#if defined(HX_SWIZZLE_AVX2)
    // The check must come before any call, since AVX2 instructions fault on a processor that lacks
    // them.
    if (CpuHasAvx2()) row = SwizzleRowAvx2;
#endif
    for (size_t y = 0; y < rows; ++y)
        row(src + static_cast<ptrdiff_t>(y) * srcStride, dst + static_cast<ptrdiff_t>(y) * dstStride, width);
}

}  // namespace hx::kernels
