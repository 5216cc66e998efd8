#include "input_layout.h"

#include <cstdlib>

namespace halvix_record {

std::string LayoutWarning(const uint8_t* frame, size_t bytes) {
    if (bytes < 64) return "";
    // About a million bytes looked at, at a step prime to 12 so that every
    // channel is compared at both distances.
    const size_t step = 12 * (bytes / (size_t{12} << 20)) + 7;
    uint64_t apart3 = 0, apart4 = 0, count = 0;
    for (size_t i = 0; i + 4 < bytes; i += step, ++count) {
        apart3 += static_cast<uint64_t>(std::abs(frame[i] - frame[i + 3]));
        apart4 += static_cast<uint64_t>(std::abs(frame[i] - frame[i + 4]));
    }
    // Colours that differ from byte to byte (a grey picture tells nothing),
    // and bytes 3 apart much closer than bytes 4 apart.
    if (apart4 < 16 * count || apart3 * 4 >= apart4) return "";
    return "the frames look like 3 bytes a pixel (rgb24 or bgr24), not RGBA's 4; "
           "give ffmpeg -pix_fmt rgba";
}

}  // namespace halvix_record
