// Test pictures in the layouts the library and the decoders use.
#pragma once

#include <cstdint>
#include <vector>

namespace hx::test {

// Upright RGBA rows (top row first) turned into the host's bottom-up layout.
std::vector<uint8_t> BottomUp(const std::vector<uint8_t>& upright, int width, int height);

}  // namespace hx::test
