// Recordings of stamped pictures (stamped_frames.h) through the C API, on
// an exact frame grid: frame i at start + i * 1e9 / fps nanoseconds, computed
// without accumulating error, each with the sound of its own span as an
// audio pattern says (audio_patterns.h).
#pragma once

#include <cstdint>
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

// Records the plan and returns the completion; a missing callback gives a
// completion without a path. With whileRecording, a copy of the file is
// taken once every frame is committed and before the finish, as soon as its
// size has stayed the same for a while (the writer has caught up).
Completion RecordStamped(const RecordingPlan& plan, const std::string& path,
                         std::vector<uint8_t>* whileRecording = nullptr);

}  // namespace hx::test
