// Turns a top-down picture into the bottom-up layout the library takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvix_record {

// Reverses the order of the height rows of rowBytes bytes each in place.
// scratch holds one row.
void FlipRows(uint8_t* pixels, size_t rowBytes, int height, uint8_t* scratch);

}  // namespace halvix_record
