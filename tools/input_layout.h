// A look at the first frame for input in another pixel layout than RGBA.
// Frames of 3 bytes a pixel (ffmpeg's rgb24, bgr24) read 4 bytes at a time
// fit the size given whenever their count is a multiple of 4, and record
// 3/4 of the frames, each a smear of the picture: in RGBA, a byte is close to
// the one 4 further on (the same channel of the next pixel), in such input
// to the one 3 further on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvix_record {

// One sentence when the frame looks like 3 bytes a pixel, else empty.
std::string LayoutWarning(const uint8_t* frame, size_t bytes);

}  // namespace halvix_record
