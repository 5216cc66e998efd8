// A memo of nearest-entry answers for colour searches that ask about the
// same colours over and over, as mapping screen content does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace hx::kernels {

// The nearest entries found for the last few thousand colours asked
// (0x00RRGGBB), one slot a hash of the colour, a newer colour taking an
// older one's slot. Forget() starts over at no cost but every 255th time.
class RecentColours {
public:
    void Forget() {
        if (++generation_ == 256) {
            std::fill(std::begin(keys_), std::end(keys_), 0u);
            generation_ = 1;
        }
    }
    // The entry remembered for colour, or null.
    uint8_t* Find(uint32_t colour) {
        const size_t slot = Slot(colour);
        return keys_[slot] == (colour | generation_ << 24) ? &entries_[slot] : nullptr;
    }
    uint8_t Add(uint32_t colour, uint8_t entry) {
        const size_t slot = Slot(colour);
        keys_[slot] = colour | generation_ << 24;
        entries_[slot] = entry;
        return entry;
    }

private:
    static constexpr int kSlotBits = 12;
    static size_t Slot(uint32_t colour) { return (colour * 0x9E3779B1u) >> (32 - kSlotBits); }
    uint32_t keys_[size_t{1} << kSlotBits] = {};  // colour, generation in the top byte; 0 is no generation
    uint8_t entries_[size_t{1} << kSlotBits] = {};
    uint32_t generation_ = 1;
};

}  // namespace hx::kernels
