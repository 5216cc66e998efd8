#include "kernels/nearest_colour.h"

#include <algorithm>

namespace hx::kernels {

uint8_t NearestColour_ref(const uint32_t* palette, size_t count, int r, int g, int b) {
    if (count > 256) count = 256;
    int best = 1 << 30;
    uint8_t bestIndex = 0;
    for (size_t i = 0; i < count; ++i) {
        const int dr = r - static_cast<int>((palette[i] >> 16) & 0xFF);
        const int dg = g - static_cast<int>((palette[i] >> 8) & 0xFF);
        const int db = b - static_cast<int>(palette[i] & 0xFF);
        const int d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestIndex = static_cast<uint8_t>(i);
        }
    }
    return bestIndex;
}

void NearestColour::Build(const uint32_t* palette, size_t count) {
    count_ = std::min<size_t>(count, 256);
    for (size_t i = 0; i < count_; ++i) {
        rgb_[i][0] = static_cast<uint8_t>(palette[i] >> 16);
        rgb_[i][1] = static_cast<uint8_t>(palette[i] >> 8);
        rgb_[i][2] = static_cast<uint8_t>(palette[i]);
    }
    coarse_.start.assign(size_t{1} << (3 * kCoarseBits), kUnbuilt);
    coarse_.length.assign(size_t{1} << (3 * kCoarseBits), 0);
    fine_.start.assign(size_t{1} << (3 * kFineBits), kUnbuilt);
    fine_.length.assign(size_t{1} << (3 * kFineBits), 0);
    candidates_.clear();
    if (candidates_.capacity() < 16384) candidates_.reserve(16384);
}

namespace {

// Keeps the entries of list[0..n) that can be nearest to some point of the
// cube [lo, lo + side) on every axis. An entry qualifies only if its distance
// to the nearest point of the cube does not exceed the smallest distance any
// entry has to its own farthest corner; ties are kept so the lowest index
// still wins them. The list is in index order and stays so.
template <typename Candidate>
size_t KeepPossibleNearest(const Candidate* list, size_t n, const int lo[3], int side, Candidate* kept) {
    // Channels apart so the distance loop is simple and branch-free.
    int32_t v[3][256];
    int32_t nearDist[256];
    int32_t farDist[256];
    for (size_t i = 0; i < n; ++i) {
        v[0][i] = list[i].r;
        v[1][i] = list[i].g;
        v[2][i] = list[i].b;
        nearDist[i] = 0;
        farDist[i] = 0;
    }
    for (int a = 0; a < 3; ++a) {
        const int32_t l = lo[a], h = lo[a] + side - 1;
        const int32_t* c = v[a];
        for (size_t i = 0; i < n; ++i) {
            const int32_t near = std::max(0, std::max(l - c[i], c[i] - h));
            const int32_t far = std::max(c[i] - l, h - c[i]);
            nearDist[i] += near * near;
            farDist[i] += far * far;
        }
    }
    int32_t limit = 1 << 30;
    for (size_t i = 0; i < n; ++i) limit = std::min(limit, farDist[i]);
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (nearDist[i] <= limit) kept[m++] = list[i];
    return m;
}

}  // namespace

void NearestColour::FillCoarse(size_t cell) {
    constexpr int kSide = 1 << kCoarseShift;
    constexpr size_t kMask = (size_t{1} << kCoarseBits) - 1;
    const int lo[3] = {static_cast<int>((cell >> (2 * kCoarseBits)) & kMask) * kSide,
                       static_cast<int>((cell >> kCoarseBits) & kMask) * kSide,
                       static_cast<int>(cell & kMask) * kSide};
    Candidate all[256], kept[256];
    for (size_t i = 0; i < count_; ++i) all[i] = {rgb_[i][0], rgb_[i][1], rgb_[i][2], static_cast<uint8_t>(i)};
    const size_t m = KeepPossibleNearest(all, count_, lo, kSide, kept);
    // The cell is marked built only once its list is stored.
    const size_t start = candidates_.size();
    candidates_.insert(candidates_.end(), kept, kept + m);
    coarse_.start[cell] = static_cast<uint32_t>(start);
    coarse_.length[cell] = static_cast<uint16_t>(m);
}

void NearestColour::FillFine(size_t cell) {
    constexpr int kSide = 1 << kFineShift;
    constexpr size_t kMask = (size_t{1} << kFineBits) - 1;
    const int lo[3] = {static_cast<int>((cell >> (2 * kFineBits)) & kMask) * kSide,
                       static_cast<int>((cell >> kFineBits) & kMask) * kSide, static_cast<int>(cell & kMask) * kSide};
    const size_t parent = static_cast<size_t>(((lo[0] >> kCoarseShift) << (2 * kCoarseBits)) |
                                              ((lo[1] >> kCoarseShift) << kCoarseBits) | (lo[2] >> kCoarseShift));
    if (coarse_.start[parent] == kUnbuilt) FillCoarse(parent);
    // Copied out first: appending below may move the candidate store.
    Candidate list[256], kept[256];
    const size_t n = coarse_.length[parent];
    std::copy_n(candidates_.data() + coarse_.start[parent], n, list);
    const size_t m = KeepPossibleNearest(list, n, lo, kSide, kept);
    const size_t start = candidates_.size();
    candidates_.insert(candidates_.end(), kept, kept + m);
    fine_.start[cell] = static_cast<uint32_t>(start);
    fine_.length[cell] = static_cast<uint16_t>(m);
}

}  // namespace hx::kernels
