// How long each frame of a GIF is shown, in hundredths of a second: the
// delays add up, frame by frame, to the frames' times on the recorder's grid
// (index x frame duration) rounded to the nearest hundredth, so a frame rate
// that is no whole number of hundredths keeps its pace: 1/30 s gives 3, 4,
// 3, 3, 4, 3..., 1/15 s gives 7, 6, 7... Above 50 frames a second some
// frames get 0 or 1; the encoder of this platform holds those back (see the
// header), another's writes them as given.
#pragma once

#include <cstdint>

namespace hx {

class FrameDelays {
public:
    // The duration one frame stands for, in seconds; one that is not a
    // positive number is taken as kStandInDuration.
    explicit FrameDelays(float frameDuration);

    // Whether the duration had to be replaced.
    static bool Usable(float frameDuration) { return frameDuration > 0.0f; }
    // What players show a frame of delay 0 for.
    static constexpr float kStandInDuration = 0.1f;

    // The next frame's delay, held within 0 to 65535 (a frame longer than
    // 655.35 s is shown for that long).
    uint16_t Next();

private:
    double hundredths_;     // of one frame
    uint64_t frames_ = 0;   // whose delays were given
};

}  // namespace hx
