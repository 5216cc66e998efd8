/*
 * Tallies distinct colours in an open-addressed hash table whose memory lives on between calls,
 * then copies them into a list sorted by frequency. That list is all a call leaves behind: the
 * slots taken are noted as they fill, and just those are zeroed before returning, whether the
 * colours fitted or not.
 */
#include "gif/frequent_colours.h"

#include <algorithm>

namespace hx::gif {

bool FrequentColours::Count(const uint32_t* colours, size_t n) {
    if (keys_.empty()) {
        keys_.assign(kSlots, 0);
        counts_.assign(kSlots, 0);
        used_.reserve(kMaxDistinct + 1);
        sorted_.reserve(kMaxDistinct);
    }
    sorted_.clear();
    bool fits = true;
    // No 0x00RRGGBB colour equals this, so the first pixel cannot take the run path before a slot
    // is known.
    uint32_t last = 0xFFFFFFFFu;
    size_t lastSlot = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = colours[i];
        if (c == last) {  // runs are the rule on screen content
            ++counts_[lastSlot];
            continue;
        }
        const uint32_t key = c + 1;
        static_assert(kSlots == size_t{1} << 13, "the hash gives 13 bits");
        size_t slot = (key * 0x9E3779B1u) >> 19;
        while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
        if (keys_[slot] == 0) {
            // Reached only for a colour not yet in the table: 4096 distinct colours pass and the
            // next one fails. At least half the slots thus stay free, so the probe above ends.
            if (used_.size() == kMaxDistinct) {
                fits = false;
                break;
            }
            keys_[slot] = key;
            used_.push_back(static_cast<uint32_t>(slot));
        }
        ++counts_[slot];
        last = c;
        lastSlot = slot;
    }
    if (fits)
        for (uint32_t slot : used_) sorted_.push_back(Colour{keys_[slot] - 1, counts_[slot]});
    for (uint32_t slot : used_) keys_[slot] = counts_[slot] = 0;
    used_.clear();
    std::sort(sorted_.begin(), sorted_.end(), [](const Colour& a, const Colour& b) {
        return a.count != b.count ? a.count > b.count : a.rgb < b.rgb;
    });
    return fits;
}

}  // namespace hx::gif
