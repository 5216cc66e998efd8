/*
 * Compares a row with the colours kept from the frame before, replaces those colours in place and
 * packs the changed ones at the front of gathered. With SSE2 it works in blocks of four and leaves
 * the last width % 4 pixels to the scalar version, which also takes rows marked whole.
 */
#include "kernels/changed_pixels.h"

#include <cstring>

#include "kernels/kernel_dispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hx::kernels {

namespace {

// A pixel's colour as it lies in memory, alpha cleared.
inline uint32_t OpaqueColour(const uint8_t* p) {
    uint32_t c;
    // Copied bytewise because row need not be aligned for uint32_t.
    std::memcpy(&c, p, 4);
    return c & 0x00FFFFFFu;  // little-endian RGBA: alpha is the top byte
}

}  // namespace

size_t GatherChangedRow_ref(const uint8_t* row, size_t width, bool whole, uint32_t* previous, uint8_t* changed,
                            uint32_t* gathered) {
    size_t n = 0;
    for (size_t x = 0; x < width; ++x) {
        const uint32_t c = OpaqueColour(row + 4 * x);
        const bool differs = whole || c != previous[x];
        previous[x] = c;
        changed[x] = differs;
        if (differs) gathered[n++] = c;
    }
    return n;
}

size_t GatherChangedRow(const uint8_t* row, size_t width, bool whole, uint32_t* previous, uint8_t* changed,
                        uint32_t* gathered) {
#if defined(__SSE2__)
    if (whole) return GatherChangedRow_ref(row, width, whole, previous, changed, gathered);
    // Four pixels a step: where all four are as before (most of a still
    // picture) only their changed bytes are written.
    const __m128i opaque = _mm_set1_epi32(0x00FFFFFF);
    size_t n = 0, x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i now = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)), opaque);
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + x));
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, before)));
        // previous already holds these four colours, so it needs no store.
        if (same == 0xF) {
            std::memset(changed + x, 0, 4);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(previous + x), now);
        alignas(16) uint32_t colours[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(colours), now);
        for (int i = 0; i < 4; ++i) {
            const bool differs = !(same >> i & 1);
            changed[x + i] = differs;
            // Written without a branch and kept only if n moves on: with same = 0b1011, pixel 2's
            // colour stays and pixel 3's lands past the count. n never exceeds x + i, so the write
            // stays within width.
            gathered[n] = colours[i];
            n += differs;
        }
    }
    // Starting at gathered + n keeps the colours contiguous; for width 10 this covers pixels 8 and
    // 9.
    return n + GatherChangedRow_ref(row + 4 * x, width - x, false, previous + x, changed + x, gathered + n);
#else
    return GatherChangedRow_ref(row, width, whole, previous, changed, gathered);
#endif
}

}  // namespace hx::kernels
