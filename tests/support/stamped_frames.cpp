/*
 * Draws numbered test pictures and reads the number back. StampedPicture paints a moving
 * background first and the stamp last, because the stamp's cells must overwrite whatever lies
 * beneath them. Bits run from the highest at the left to the lowest, and ReadStamp rebuilds the
 * number in that order by comparing the two cells of each pair. It expects three bytes per pixel,
 * the layout StampedPictureRgb produces by dropping alpha.
 */
#include "stamped_frames.h"

#include <cstdlib>

namespace hx::test {
namespace {

// Mean luma of the inner part of a stamp cell.
int CellLevel(const uint8_t* rgb, int width, int cell) {
    // A margin of 3 leaves the middle 6 by 6 pixels of a 12 by 12 cell, away from edges that lossy
    // coding blurs into the neighbours.
    const int margin = kStampCell / 4;
    int sum = 0, n = 0;
    for (int y = margin; y < kStampCell - margin; ++y)
        for (int x = cell * kStampCell + margin; x < (cell + 1) * kStampCell - margin; ++x) {
            const uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
            // The weights 2, 5 and 1 add up to 8, so a grey pixel keeps its own level.
            sum += (p[0] * 2 + p[1] * 5 + p[2]) / 8;
            ++n;
        }
    return sum / n;
}

}  // namespace

std::vector<uint8_t> StampedPicture(int width, int height, int index) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    // A square that crosses the picture, over gradients that drift.
    const int side = height / 4;
    // Both divisors must be positive, which needs a width above height / 4 and a height of at
    // least 17. At 640x360 the side is 90, and index 100 puts the square at x = 700 % 550 = 150, y
    // = 12 + 300 % 258 = 54.
    const int squareX = (index * 7) % (width - side);
    const int squareY = kStampCell + (index * 3) % (height - side - kStampCell);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
            const bool inSquare = x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
            p[0] = static_cast<uint8_t>(inSquare ? 240 : (x * 3 + index * 4) & 255);
            p[1] = static_cast<uint8_t>(inSquare ? 40 : (y * 2 + x + index * 2) & 255);
            p[2] = static_cast<uint8_t>(inSquare ? 60 : ((x / 16 + y / 16 + index / 4) & 1) ? 200 : 50);
            p[3] = 255;
        }
    for (int bit = 0; bit < kStampBits; ++bit) {
        const bool one = (index >> (kStampBits - 1 - bit)) & 1;
        for (int half = 0; half < 2; ++half) {
            // A 1 bit gives levels 235 then 16, a 0 bit 16 then 235.
            const uint8_t level = (one == (half == 0)) ? 235 : 16;
            const int cell = bit * 2 + half;
            // Cells are clipped to the picture, so one narrower than kStampWidth can be drawn, but
            // ReadStamp returns -1 for it.
            for (int y = 0; y < kStampCell && y < height; ++y)
                for (int x = cell * kStampCell; x < (cell + 1) * kStampCell && x < width; ++x) {
                    uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
                    p[0] = p[1] = p[2] = level;
                }
        }
    }
    return picture;
}

std::vector<uint8_t> StampedPictureRgb(int width, int height, int index) {
    const std::vector<uint8_t> rgba = StampedPicture(width, height, index);
    std::vector<uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

int ReadStamp(const uint8_t* rgb, int width, int height) {
    if (width < kStampWidth || height < kStampCell) return -1;
    int index = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        // As drawn, the two levels are 219 apart, which leaves room for coding loss before the
        // limit of 100 is reached.
        const int first = CellLevel(rgb, width, bit * 2), second = CellLevel(rgb, width, bit * 2 + 1);
        // Both cells of a pair must be clearly apart, one bright, one dark.
        if (std::abs(first - second) < 100) return -1;
        index = (index << 1) | (first > second ? 1 : 0);
    }
    return index;
}

}  // namespace hx::test
