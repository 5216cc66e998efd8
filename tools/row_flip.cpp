/*
 * Swaps rows in pairs from the outer edges inward through one scratch row, so no second picture is
 * needed.
 */
#include "row_flip.h"

#include <cstring>

namespace halvix_record {

void FlipRows(uint8_t* pixels, size_t rowBytes, int height, uint8_t* scratch) {
    // An odd height keeps its middle row; heights 0 and 1 change nothing.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = pixels + static_cast<size_t>(top) * rowBytes;
        uint8_t* b = pixels + static_cast<size_t>(bottom) * rowBytes;
        std::memcpy(scratch, a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch, rowBytes);
    }
}

}  // namespace halvix_record
