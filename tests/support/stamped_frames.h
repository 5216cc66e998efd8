// Pictures that carry their own frame number, so that a decoded picture can
// be traced to the frame the host committed, whatever times a player puts on
// it. The number is written as a row of cell pairs along the top (a bright
// cell then a dark one for a 1 bit, the other way round for a 0), which
// survives lossy coding and reads as no number at all from a damaged
// picture. Below it, content that moves from frame to frame, so that a
// picture decoded without its true references looks wrong.
#pragma once

#include <cstdint>
#include <vector>

namespace hx::test {

constexpr int kStampBits = 12;
// The smallest width that holds the stamp.
constexpr int kStampCell = 12;
constexpr int kStampWidth = 2 * kStampBits * kStampCell;

// Frame index (0 to 4095) as an upright RGBA picture, top row first.
std::vector<uint8_t> StampedPicture(int width, int height, int index);
// The same picture as upright RGB, as decoders give it back.
std::vector<uint8_t> StampedPictureRgb(int width, int height, int index);

// The number an upright RGB picture carries, or -1 when it carries none.
int ReadStamp(const uint8_t* rgb, int width, int height);

}  // namespace hx::test
