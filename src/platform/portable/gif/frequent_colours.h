// The exact colours of a list of pixels with how often each occurs, as long
// as there are not too many of them. Screen content (text, interface,
// drawings) has a few hundred to a few thousand colours of which the most
// frequent cover nearly every pixel: given their own palette entries they
// stay exact, where a palette fitted over binned colours would move them all
// a little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::gif {

class FrequentColours {
public:
    struct Colour {
        uint32_t rgb;  // 0x00RRGGBB
        uint32_t count;
    };
    // At most this many distinct colours are counted.
    static constexpr size_t kMaxDistinct = 4096;

    // Counts colours[0..n) (0x00RRGGBB). Returns false, leaving nothing
    // counted, when they hold more than kMaxDistinct distinct colours.
    // Throws std::bad_alloc.
    bool Count(const uint32_t* colours, size_t n);
    // The counted colours, most frequent first (ties in colour order).
    const std::vector<Colour>& ByCount() const { return sorted_; }

private:
    static constexpr size_t kSlots = 2 * kMaxDistinct;
    std::vector<uint32_t> keys_;    // colour + 1; 0 marks a free slot
    std::vector<uint32_t> counts_;
    std::vector<uint32_t> used_;    // slots taken, to clear them cheaply
    std::vector<Colour> sorted_;
};

}  // namespace hx::gif
