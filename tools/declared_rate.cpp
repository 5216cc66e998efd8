#include "declared_rate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace halvix_record {

EncoderRate DeclaredRate(double fps, int bitrate, int keyframeInterval) {
    const bool belowOne = fps < 1;
    EncoderRate rate{belowOne ? 1.0f : static_cast<float>(fps), bitrate, keyframeInterval};
    // The encoder counts bitrate / (the whole part of the rate) bits a frame.
    const double declared = belowOne ? 1.0 : std::floor(fps);
    if (bitrate > 0)
        rate.bitrate = static_cast<int>(std::min<double>(INT_MAX, std::round(bitrate * declared / fps)));
    // The library spaces key frames keyframeInterval * rate frames apart, by
    // the rate as given; below 1 that rate is the declared 1.
    if (belowOne && keyframeInterval > 0)
        rate.keyframeInterval = static_cast<int>(std::max(1.0, std::round(keyframeInterval * fps)));
    return rate;
}

}  // namespace halvix_record
