// The audio both sides record: a quiet two-tone signal, 440 Hz left and
// 660 Hz right (other channels repeat the pattern), generated sample by
// sample so the host side and the file fed to ffmpeg are identical.
#pragma once

#include <cmath>
#include <cstdint>

namespace bench {

inline float ToneSample(int64_t frameIndex, int channel, int sampleRate) {
    const double pi = 3.14159265358979323846;
    const double hz = (channel % 2 == 0) ? 440.0 : 660.0;
    const double t = static_cast<double>(frameIndex) / sampleRate;
    return static_cast<float>(0.25 * std::sin(2 * pi * hz * t));
}

// Fills `frames` interleaved sample frames starting at sample frame `first`.
inline void FillTone(float* out, int64_t first, int frames, int channels, int sampleRate) {
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = ToneSample(first + i, c, sampleRate);
}

}  // namespace bench
