// The streams a sink-writer recorder declares to its writer: the values
// derived from the create arguments and the media types built from them.
#pragma once

#include <cstdint>

#include "com.h"
#include "media_foundation.h"

namespace hx {

// Names no stream of any writer.
constexpr DWORD kNoStream = 0xFFFFFFFFu;

// What tells the two sink-writer recorders apart.
struct VideoCodec {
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
// The truncated rate over 1: no fractional rate is declared.
UINT64 FrameRateValue(float frameRate);
// keyframeInterval * frameRate in single precision, truncated. Uses the rate
// itself, not the truncated numerator.
UINT32 KeyframeSpacing(float frameRate, int keyframeInterval);
// An audio stream is declared only for a positive rate and channel count.
bool HasAudio(const StreamSettings& settings);

// Each adds one stream: its output type, then right after it its input type.
// Returns the writer's index of the stream, or kNoStream when the writer took
// none (a type that could not be created, or a refused output type).
DWORD AddVideoStream(IMFSinkWriter* writer, const StreamSettings& settings, const VideoCodec& codec);
DWORD AddAudioStream(IMFSinkWriter* writer, const StreamSettings& settings);

}  // namespace hx
