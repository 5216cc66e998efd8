// Turning top-down input rows into the library's bottom-up order.
#include "row_flip.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvix_record {
namespace {

TEST(FlipRows, ReversesRowsAndKeepsEachRowIntact) {
    // Odd heights have a middle row that must stay where it is, and height 1 must come back
    // unchanged.
    for (int height : {1, 2, 3, 4, 7}) {
        const size_t rowBytes = 12;  // three RGBA pixels
        std::vector<uint8_t> pixels(rowBytes * height), scratch(rowBytes);
        // The largest buffer is 7 * 12 = 84 bytes, so the values stay below 256 and no two bytes
        // are alike: a misplaced byte cannot match by chance.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> before = pixels;
        FlipRows(pixels.data(), rowBytes, height, scratch.data());
        for (int y = 0; y < height; ++y)
            for (size_t x = 0; x < rowBytes; ++x)
                ASSERT_EQ(pixels[y * rowBytes + x], before[(height - 1 - y) * rowBytes + x])
                    << "height " << height << " row " << y << " byte " << x;
    }
}

}  // namespace
}  // namespace halvix_record
