// The streams a sink-writer recorder declares to its writer: the values
// derived from the create arguments and the media types built from them.
#pragma once

#include <cstdint>

#include "com.h"
#include "media_foundation.h"

namespace hx {

// What tells the two sink-writer recorders apart: the encoded video their
// output type declares.
struct EncodedVideoType {
    GUID subtype;
    bool setsProfile;  // whether the output type carries MF_MT_MPEG2_PROFILE
    UINT32 profile;
};

struct StreamSettings {
    int width;
    int height;
    float frameRate;         // frames per second
    int bitrate;             // bits per second
    int keyframeInterval;    // seconds
    int sampleRate;          // samples per second per channel
    int channelCount;
};

// Truncates toward zero; NaN and values outside the 32-bit range give the
// most negative value, as the processor's own conversion does.
int32_t TruncateToInt32(float value);

// width in the upper 32 bits, height in the lower.
UINT64 FrameSizeValue(int width, int height);
// A rate within kTelevisionRateTolerance of N*1000/1001 (29.97, 59.94, 23.976, for N
// up to kLargestTelevisionRate) is declared as exactly that fraction; any
// other as the truncated rate over 1.
UINT64 FrameRateValue(float frameRate);
constexpr double kTelevisionRateTolerance = 2e-4;  // relative: 23.98 is taken for 23.976
constexpr int kLargestTelevisionRate = 480;
// keyframeInterval * frameRate in single precision, truncated. Uses the rate
// itself, not the truncated numerator.
UINT32 KeyframeSpacing(float frameRate, int keyframeInterval);
// An audio stream is declared only for a positive rate and channel count.
bool HasAudio(const StreamSettings& settings);

// What adding one stream came to.
struct AddedStream {
    DWORD index;     // the writer's index of the stream, or MF_SINK_WRITER_INVALID_STREAM_INDEX when it took none
    bool described;  // both types were created and every attribute set: a refusal is the writer's own answer
};

// Each adds one stream: its output type, then right after it its input type.
// A type that could not be described in full is not handed to the writer.
AddedStream AddVideoStream(IMFSinkWriter* writer, const StreamSettings& settings, const EncodedVideoType& videoType);
AddedStream AddAudioStream(IMFSinkWriter* writer, const StreamSettings& settings);

}  // namespace hx
