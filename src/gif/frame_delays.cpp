#include "gif/frame_delays.h"

#include <cmath>

namespace hx {
namespace {

constexpr double kLongestDelay = 65535.0;

// A time on the grid, in whole hundredths.
double Rounded(double hundredths) { return std::floor(hundredths + 0.5); }

}  // namespace

FrameDelays::FrameDelays(float frameDuration)
    : hundredths_(100.0 * static_cast<double>(Usable(frameDuration) ? frameDuration : kStandInDuration)) {}

uint16_t FrameDelays::Next() {
    const double start = static_cast<double>(frames_);
    ++frames_;
    // An infinite duration, or one so long that the grid's times lose
    // their hundredths, gives every frame the longest delay.
    if (!(hundredths_ < kLongestDelay)) return static_cast<uint16_t>(kLongestDelay);
    const double delay = Rounded((start + 1.0) * hundredths_) - Rounded(start * hundredths_);
    if (!(delay >= 0.0)) return 0;
    if (delay >= kLongestDelay) return static_cast<uint16_t>(kLongestDelay);
    return static_cast<uint16_t>(delay);
}

}  // namespace hx
