#include "declared_rate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace halvix_record {

namespace {

// A television rate (N*1000/1001, within 0.02%, N under 480) is declared to
// the encoder as itself.
bool Television(double fps) {
    const double whole = std::round(fps * 1.001);
    const double television = whole * 1000.0 / 1001.0;
    return fps >= 0.5 && fps < 480 && std::fabs(fps - television) <= 2e-4 * television;
}

}  // namespace

EncoderRate DeclaredRate(double fps, int bitrate, int keyframeInterval) {
    const bool belowOne = fps < 1;
    EncoderRate rate{belowOne ? 1.0f : static_cast<float>(fps), bitrate, keyframeInterval};
    // The encoder counts bitrate / (the whole part of the rate) bits a
    // frame, or bitrate / the rate itself at a television rate.
    const double declared = belowOne ? 1.0 : Television(fps) ? fps : std::floor(fps);
    if (bitrate > 0)
        rate.bitrate = static_cast<int>(std::min<double>(INT_MAX, std::round(bitrate * declared / fps)));
    // The library spaces key frames keyframeInterval * rate frames apart, by
    // the rate as given; below 1 that rate is the declared 1.
    if (belowOne && keyframeInterval > 0)
        rate.keyframeInterval = static_cast<int>(std::max(1.0, std::round(keyframeInterval * fps)));
    return rate;
}

}  // namespace halvix_record
