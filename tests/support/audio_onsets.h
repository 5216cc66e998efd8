// Where a tone starts in a recording's sound, as ffmpeg decodes it. The
// decoded samples are laid on the file's own timeline (gaps filled with
// silence from the packets' times), so an onset is found at the time the
// file puts it, not at the count of samples before it.
#pragma once

#include <string>
#include <vector>

namespace hx::test {

struct DecodedSound {
    bool ok = false;
    int rate = 0;
    double start = 0;            // seconds
    std::vector<float> samples;  // the first channel, sample 0 at start
};

// The sound from start (seconds) on: ffmpeg seeks there first, so that a
// file hours long is not decoded from its beginning.
DecodedSound DecodeSoundOnTimeline(const std::string& path, double start = 0);

// The first time at or after from (seconds) at which the sound's level
// exceeds threshold; -1 when it never does.
double OnsetAfter(const DecodedSound& sound, double from, float threshold);

}  // namespace hx::test
