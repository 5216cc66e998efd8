/*
 * Flips an RGBA picture by copying row y to row height - 1 - y; upright must hold at least width *
 * height * 4 bytes.
 */
#include "pictures.h"

#include <algorithm>

namespace hx::test {

std::vector<uint8_t> BottomUp(const std::vector<uint8_t>& upright, int width, int height) {
    std::vector<uint8_t> out(upright.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(upright.data() + static_cast<size_t>(y) * row, row,
                    out.data() + static_cast<size_t>(height - 1 - y) * row);
    return out;
}

}  // namespace hx::test
