/*
 * Narrows a list of palette candidates to those that matter for a cube of colours, and searches
 * such a list for the entry nearest a colour. Each job has a plain form and, on x86, an AVX2 form
 * picked at run time. Narrowing takes two passes, because the limit an entry is held to is known
 * only after every entry's farthest distance has been seen. The two forms must choose the same
 * entries, since callers cannot tell which one ran.
 */
#include "kernels/nearest_candidates.h"

#include <algorithm>
#include <cstring>

#include "kernels/kernel_dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace hx::kernels {

// The AVX2 code loads eight candidates at once and shifts r, g, b and index out of bits 0, 8, 16
// and 24 of each lane, so neither the size nor the field order may change.
static_assert(sizeof(ColourCandidate) == 4, "a candidate is read as one 32-bit lane");

size_t KeepPossibleNearest_ref(const ColourCandidate* list, size_t n, const int lo[3], int side,
                               ColourCandidate* kept) {
    // Channels apart so the distance loop is simple and branch-free.
    int32_t v[3][256];
    int32_t nearDist[256];
    int32_t farDist[256];
    // The work arrays hold 256 entries, so anything beyond that is ignored.
    n = std::min<size_t>(n, 256);
    for (size_t i = 0; i < n; ++i) {
        v[0][i] = list[i].r;
        v[1][i] = list[i].g;
        v[2][i] = list[i].b;
        nearDist[i] = 0;
        farDist[i] = 0;
    }
    for (int a = 0; a < 3; ++a) {
        // Both bounds are inclusive: lo 32 with side 32 covers 32..63.
        const int32_t l = lo[a], h = lo[a] + side - 1;
        const int32_t* c = v[a];
        for (size_t i = 0; i < n; ++i) {
            // With bounds 32..63, a channel of 20 gives near 12 and far 43; a channel of 40 lies
            // inside, so near is 0 and far is 23.
            const int32_t near = std::max(0, std::max(l - c[i], c[i] - h));
            const int32_t far = std::max(c[i] - l, h - c[i]);
            nearDist[i] += near * near;
            farDist[i] += far * far;
        }
    }
    // The entry with the smallest farthest distance is within that distance of every point in the
    // cube, so an entry whose nearest distance is larger loses everywhere. The start value is
    // above any real sum, which is at most 3 * 255 * 255 = 195075.
    int32_t limit = 1 << 30;
    for (size_t i = 0; i < n; ++i) limit = std::min(limit, farDist[i]);
    size_t m = 0;
    // The entry that set the limit passes its own test, as near never exceeds far, so a non-empty
    // list never becomes empty.
    for (size_t i = 0; i < n; ++i)
        if (nearDist[i] <= limit) kept[m++] = list[i];
    return m;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Eight entries a step, each lane's distance shifted up past its index so
// that the smallest lane is the nearest entry of the lowest index. Lanes
// past the list are not read.
__attribute__((target("avx2"))) uint8_t NearestAmongAvx2(const ColourCandidate* list, size_t n, int r, int g,
                                                           int b) {
    // Without this the untouched start value would yield its low byte, 255, as the index.
    if (n == 0) return 0;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i query[3] = {_mm256_set1_epi32(r), _mm256_set1_epi32(g), _mm256_set1_epi32(b)};
    const __m256i none = _mm256_set1_epi32(0x7FFFFFFF);
    __m256i best = none;
    for (size_t i = 0; i < n; i += 8) {
        // With 11 entries the second step has 3 left, so only lanes 0 to 2 are valid.
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), lanes);
        const __m256i packed = n - i >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i))
                                          : _mm256_maskload_epi32(reinterpret_cast<const int*>(list + i), valid);
        __m256i d = _mm256_setzero_si256();
        for (int a = 0; a < 3; ++a) {
            const __m256i diff = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(packed, 8 * a), byteMask), query[a]);
            d = _mm256_add_epi32(d, _mm256_mullo_epi32(diff, diff));
        }
        // Distance 5 at index 3 becomes 1283 and at index 9 becomes 1289, so the minimum settles
        // ties by index. For channels in 0..255 the shifted distance stays below 2^26, well inside
        // a signed lane.
        const __m256i key = _mm256_or_si256(_mm256_slli_epi32(d, 8), _mm256_srli_epi32(packed, 24));
        best = _mm256_min_epi32(best, _mm256_blendv_epi8(none, key, valid));
    }
    // Folds the minimum across the 128-bit halves, then the 64-bit pairs, then neighbouring lanes,
    // until lane 0 holds the smallest key.
    best = _mm256_min_epi32(best, _mm256_permute2x128_si256(best, best, 1));
    best = _mm256_min_epi32(best, _mm256_shuffle_epi32(best, 0x4E));
    best = _mm256_min_epi32(best, _mm256_shuffle_epi32(best, 0xB1));
    return static_cast<uint8_t>(_mm256_cvtsi256_si32(best) & 0xFF);
}

// Eight candidates a step, each a 32-bit lane of r, g, b and index; lanes
// past the list count as infinitely far and are never kept.
__attribute__((target("avx2"))) size_t KeepPossibleNearestAvx2(const ColourCandidate* list, size_t n,
                                                                 const int lo[3], int side, ColourCandidate* kept) {
    n = std::min<size_t>(n, 256);
    // Whole vectors are stored even when the last step is partial, so 3 entries still write 8
    // distances.
    alignas(32) int32_t nearDist[256 + 8];
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i far = _mm256_set1_epi32(1 << 30);
    __m256i low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = _mm256_set1_epi32(lo[a]);
        high[a] = _mm256_set1_epi32(lo[a] + side - 1);
    }
    __m256i limit = far;
    for (size_t i = 0; i < n; i += 8) {
        __m256i packed;
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), lanes);
        if (n - i >= 8) {
            packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i));
        } else {
            // The copy avoids reading past the list. Its zero padding looks like black entries,
            // which is why the valid mask must be applied to both distances below.
            alignas(32) ColourCandidate tail[8] = {};
            std::memcpy(tail, list + i, (n - i) * sizeof *list);
            packed = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        }
        __m256i nearSum = zero, farSum = zero;
        for (int a = 0; a < 3; ++a) {
            const __m256i c = _mm256_and_si256(_mm256_srli_epi32(packed, 8 * a), byteMask);
            const __m256i nearAxis =
                _mm256_max_epi32(zero, _mm256_max_epi32(_mm256_sub_epi32(low[a], c), _mm256_sub_epi32(c, high[a])));
            const __m256i farAxis = _mm256_max_epi32(_mm256_sub_epi32(c, low[a]), _mm256_sub_epi32(high[a], c));
            nearSum = _mm256_add_epi32(nearSum, _mm256_mullo_epi32(nearAxis, nearAxis));
            farSum = _mm256_add_epi32(farSum, _mm256_mullo_epi32(farAxis, farAxis));
        }
        // Padding lanes count as far here, so they cannot pull the limit down.
        limit = _mm256_min_epi32(limit, _mm256_blendv_epi8(far, farSum, valid));
        _mm256_store_si256(reinterpret_cast<__m256i*>(nearDist + i), _mm256_blendv_epi8(far, nearSum, valid));
    }
    // The smallest lane of limit, in every lane.
    limit = _mm256_min_epi32(limit, _mm256_permute2x128_si256(limit, limit, 1));
    limit = _mm256_min_epi32(limit, _mm256_shuffle_epi32(limit, 0x4E));
    limit = _mm256_min_epi32(limit, _mm256_shuffle_epi32(limit, 0xB1));
    // A lane is kept where limit >= near, that is where near > limit fails.
    size_t m = 0;
    // This pass cannot be merged with the first, as a later entry may still lower the limit.
    for (size_t i = 0; i < n; i += 8) {
        const __m256i nearSum = _mm256_load_si256(reinterpret_cast<const __m256i*>(nearDist + i));
        unsigned keep = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(nearSum, limit)))) & 0xFFu;
        // With 3 entries left the mask is binary 111, which drops the padding lanes.
        if (n - i < 8) keep &= (1u << (n - i)) - 1;
        // Taking the lowest set bit first keeps the list's order.
        while (keep) {
            kept[m++] = list[i + static_cast<size_t>(__builtin_ctz(keep))];
            keep &= keep - 1;
        }
    }
    return m;
}

}  // namespace
#endif

size_t KeepPossibleNearest(const ColourCandidate* list, size_t n, const int lo[3], int side, ColourCandidate* kept) {
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasAvx2()) return KeepPossibleNearestAvx2(list, n, lo, side, kept);
#endif
    return KeepPossibleNearest_ref(list, n, lo, side, kept);
}

uint8_t NearestAmong(const ColourCandidate* list, size_t n, int r, int g, int b) {
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasAvx2()) return NearestAmongAvx2(list, n, r, g, b);
#endif
    return NearestAmong_ref(list, n, r, g, b);
}

// Makes the same test as NearestAmong, so true means that a call there takes the AVX2 path.
bool NearestAmongIsWide() { return CpuHasAvx2(); }

}  // namespace hx::kernels
