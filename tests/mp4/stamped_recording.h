// Recordings of stamped pictures (stamped_frames.h) through the C API, on
// an exact frame grid: frame i at start + i * 1e9 / fps nanoseconds, computed
// without accumulating error, each with the sound of its own span as an
// audio pattern says (audio_patterns.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "recording_waiter.h"

namespace hx::test {

enum class Codec { H264, Hevc };
const char* CodecName(Codec codec);

struct RecordingPlan {
    Codec codec = Codec::H264;
    int width = 320;
    int height = 180;
    int fps = 30;  // declared to the recorder and the spacing of the frames
    int frames = 150;
    int keyframeInterval = 1;  // seconds; 0 for the encoder's default
    int bitrate = 0;
    int sampleRate = 48000;  // 0: no audio track
    int channels = 2;
    AudioPattern audio = AudioPattern::Regular;
    int64_t clockStart = 0;  // host clock at frame 0, ns

    int64_t FrameTime(int index) const;  // host clock, ns
};

// Records the plan, calling afterFrame (when given) with each frame's index
// once that frame and its sound are committed, and returns the completion.
// A missing callback gives a completion without a path.
Completion RecordStamped(const RecordingPlan& plan, const std::string& path,
                         const std::function<void(int)>& afterFrame = {});

// A copy of a file being written, taken once its size has stayed the same for
// a while (the writer has caught up with the frames committed so far).
std::vector<uint8_t> CopyOnceSettled(const std::string& path);

}  // namespace hx::test
