/*
 * Sets up the shared sink-writer recorder for HEVC output; opening, writing and finishing the file
 * stay in the base class.
 */
#include "hevc_recorder.h"

#include <utility>

namespace hx {

// The true makes SetVideoOutputType write the profile to the output type.
HEVCRecorder::HEVCRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval,
                           int sampleRate, int channelCount, const wchar_t* path, CompletionHandler handler)
    : SinkWriterRecorder(width, height, frameRate, bitrate, keyframeInterval, sampleRate, channelCount, path,
                         std::move(handler), EncodedVideoType{MFVideoFormat_HEVC, true, eAVEncH265VProfile_Main_420_8}) {}

}  // namespace hx
