/*
 * Sets up the shared sink-writer recorder for H.264 output; the base class does the recording
 * itself.
 */
#include "mp4_recorder.h"

#include <utility>

namespace hx {

// With setsProfile false, the profile value 0 is never written to the output type.
MP4Recorder::MP4Recorder(int width, int height, float frameRate, int bitrate, int keyframeInterval, int sampleRate,
                         int channelCount, const wchar_t* path, CompletionHandler handler)
    : SinkWriterRecorder(width, height, frameRate, bitrate, keyframeInterval, sampleRate, channelCount, path,
                         std::move(handler), EncodedVideoType{MFVideoFormat_H264, false, 0}) {}

}  // namespace hx
