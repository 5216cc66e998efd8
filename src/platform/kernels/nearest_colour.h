// Exact nearest-palette-entry search: smallest squared RGB distance, ties go
// to the lowest index. The accelerator splits RGB space into a coarse grid;
// each cell lists only the entries that can be nearest to some point inside
// it, so a search compares against a handful of entries instead of all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/nearest_candidates.h"

namespace hx::kernels {

// Brute force over palette[0..count) (0xAARRGGBB; alpha ignored). Returns 0
// for an empty palette.
uint8_t NearestColour_ref(const uint32_t* palette, size_t count, int r, int g, int b);

class NearestColour {
public:
    // Takes a copy of palette[0..count) (0xAARRGGBB, alpha ignored); entries
    // past 256 are ignored. Grid cells are filled lazily on first use, so a
    // palette that is searched only in a few regions costs little to set up.
    void Build(const uint32_t* palette, size_t count);

    // r, g, b in 0..255. Filling a cell may throw std::bad_alloc, as Build
    // may; after either, Build again before the next search.
    uint8_t Find(int r, int g, int b) {
        const size_t cell = static_cast<size_t>(((r >> kFineShift) << (2 * kFineBits)) |
                                                ((g >> kFineShift) << kFineBits) | (b >> kFineShift));
        if (fine_.start[cell] == kUnbuilt) FillFine(cell);
        const ColourCandidate* list = candidates_.data() + fine_.start[cell];
        const size_t n = fine_.length[cell];
        // Long lists (a dense palette's) are searched eight entries a step.
        if (n > kPlainCandidates && wide_) return NearestAmong(list, n, r, g, b);
        return NearestAmong_ref(list, n, r, g, b);
    }

    size_t Count() const { return count_; }
    // Channel values of entry i, as copied by Build.
    int Red(size_t i) const { return rgb_[i][0]; }
    int Green(size_t i) const { return rgb_[i][1]; }
    int Blue(size_t i) const { return rgb_[i][2]; }

private:
    // Two grid levels: coarse cells are filled from the whole palette, fine
    // cells from the list of the coarse cell that contains them.
    static constexpr int kCoarseBits = 3;
    static constexpr int kFineBits = 4;
    static constexpr int kCoarseShift = 8 - kCoarseBits;
    static constexpr int kFineShift = 8 - kFineBits;
    static constexpr uint32_t kUnbuilt = 0xFFFFFFFFu;
    static constexpr size_t kPlainCandidates = 6;

    struct Grid {
        std::vector<uint32_t> start;  // offset into candidates_, or kUnbuilt
        std::vector<uint16_t> length;
    };

    void FillCoarse(size_t cell);
    void FillFine(size_t cell);

    size_t count_ = 0;
    bool wide_ = false;  // NearestAmong serves long lists
    uint8_t rgb_[256][3] = {};
    ColourCandidate entries_[256] = {};  // the palette as candidates, in index order
    Grid coarse_, fine_;
    std::vector<ColourCandidate> candidates_;
};

}  // namespace hx::kernels
