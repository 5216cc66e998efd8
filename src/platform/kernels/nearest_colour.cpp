/*
 * Answers nearest-colour queries through a two-level grid whose cells are filled on demand. Build
 * copies the palette and marks every cell unbuilt; Find then calls FillFine for a cell it has not
 * met, which first calls FillCoarse if the enclosing coarse cell is missing too. Both levels
 * append their lists to one shared store and refer to them by offset and length, because pointers
 * would break when the store grows. Build must run before the first search and again whenever the
 * palette changes.
 */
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
        // The strict comparison keeps the earlier entry on a tie, the rule the grid search must
        // match.
        if (d < best) {
            best = d;
            bestIndex = static_cast<uint8_t>(i);
        }
    }
    return bestIndex;
}

void NearestColour::Build(const uint32_t* palette, size_t count) {
    count_ = std::min<size_t>(count, 256);
    wide_ = NearestAmongIsWide();
    for (size_t i = 0; i < count_; ++i) {
        rgb_[i][0] = static_cast<uint8_t>(palette[i] >> 16);
        rgb_[i][1] = static_cast<uint8_t>(palette[i] >> 8);
        rgb_[i][2] = static_cast<uint8_t>(palette[i]);
        entries_[i] = {rgb_[i][0], rgb_[i][1], rgb_[i][2], static_cast<uint8_t>(i)};
    }
    // Resetting all 512 coarse and 4096 fine cells discards every old offset, which would
    // otherwise point into the store emptied below.
    coarse_.start.assign(size_t{1} << (3 * kCoarseBits), kUnbuilt);
    coarse_.length.assign(size_t{1} << (3 * kCoarseBits), 0);
    fine_.start.assign(size_t{1} << (3 * kFineBits), kUnbuilt);
    fine_.length.assign(size_t{1} << (3 * kFineBits), 0);
    candidates_.clear();
    if (candidates_.capacity() < 16384) candidates_.reserve(16384);
}

// The cell number holds red, green and blue coordinates from the top down. Cell 83 is 1, 2, 3, so
// its cube starts at 32, 64, 96 and is 32 wide.
void NearestColour::FillCoarse(size_t cell) {
    constexpr int kSide = 1 << kCoarseShift;
    constexpr size_t kMask = (size_t{1} << kCoarseBits) - 1;
    const int lo[3] = {static_cast<int>((cell >> (2 * kCoarseBits)) & kMask) * kSide,
                       static_cast<int>((cell >> kCoarseBits) & kMask) * kSide,
                       static_cast<int>(cell & kMask) * kSide};
    ColourCandidate kept[256];
    const size_t m = KeepPossibleNearest(entries_, count_, lo, kSide, kept);
    // The cell is marked built only once its list is stored.
    const size_t start = candidates_.size();
    candidates_.insert(candidates_.end(), kept, kept + m);
    coarse_.start[cell] = static_cast<uint32_t>(start);
    // Needs 16 bits, as a list may hold all 256 entries.
    coarse_.length[cell] = static_cast<uint16_t>(m);
}

void NearestColour::FillFine(size_t cell) {
    constexpr int kSide = 1 << kFineShift;
    constexpr size_t kMask = (size_t{1} << kFineBits) - 1;
    const int lo[3] = {static_cast<int>((cell >> (2 * kFineBits)) & kMask) * kSide,
                       static_cast<int>((cell >> kFineBits) & kMask) * kSide, static_cast<int>(cell & kMask) * kSide};
    // A fine cube starting at 48, 64, 96 belongs to coarse coordinates 1, 2, 3, that is parent 83.
    const size_t parent = static_cast<size_t>(((lo[0] >> kCoarseShift) << (2 * kCoarseBits)) |
                                              ((lo[1] >> kCoarseShift) << kCoarseBits) | (lo[2] >> kCoarseShift));
    if (coarse_.start[parent] == kUnbuilt) FillCoarse(parent);
    // Copied out first: appending below may move the candidate store.
    ColourCandidate list[256], kept[256];
    // The fine cube lies inside its parent's, so an entry that can be nearest in it is already in
    // the parent's list, and narrowing that shorter list loses nothing.
    const size_t n = coarse_.length[parent];
    std::copy_n(candidates_.data() + coarse_.start[parent], n, list);
    const size_t m = KeepPossibleNearest(list, n, lo, kSide, kept);
    const size_t start = candidates_.size();
    candidates_.insert(candidates_.end(), kept, kept + m);
    fine_.start[cell] = static_cast<uint32_t>(start);
    fine_.length[cell] = static_cast<uint16_t>(m);
}

}  // namespace hx::kernels
