// Recordings of stamped pictures (stamped_frames.h) through the C API, on
// an exact frame grid: frame i at start + i * 1e9 / rate nanoseconds, computed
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
    int fpsDivisor = 1;  // the rate is fps / fpsDivisor: 30000 and 1001 for 29.97
    // The host clock's resolution in ns: frame times are cut to whole units
    // of it (1000000: a clock of milliseconds).
    int64_t clockUnit = 1;
    int frames = 150;
    int keyframeInterval = 1;  // seconds; 0 for the encoder's default
    int bitrate = 0;
    int sampleRate = 48000;  // 0: no audio track
    int channels = 2;
    AudioPattern audio = AudioPattern::Regular;
    int64_t clockStart = 0;  // host clock at frame 0, ns
    // The sound is committed in blocks this long, each once the frame at
    // its end is (a host that buffers its sound); what is left, before the
    // finish. 0: each frame's sound right after the frame.
    double soundLagSeconds = 0;
    bool live = false;  // frames committed when their time comes, as a live host does

    int64_t FrameTime(int index) const;  // host clock, ns
    double Rate() const { return static_cast<double>(fps) / fpsDivisor; }
};

// Records the plan and returns the completion; a missing callback gives a
// completion without a path. With whileRecording, a copy of the file is
// taken once every frame is committed and before the finish, as soon as its
// size has stayed the same for a while (the writer has caught up).
Completion RecordStamped(const RecordingPlan& plan, const std::string& path,
                         std::vector<uint8_t>* whileRecording = nullptr);

}  // namespace hx::test
