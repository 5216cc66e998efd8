// Records H.264 video and AAC audio into an MP4 file.
#pragma once

#include "sink_writer_recorder.h"

namespace hx {

class MP4Recorder final : public SinkWriterRecorder {
public:
    // frameRate in frames per second, bitrate in bits per second,
    // keyframeInterval in seconds; audio only when sampleRate and
    // channelCount are both positive.
    MP4Recorder(int width, int height, float frameRate, int bitrate, int keyframeInterval, int sampleRate,
                int channelCount, const wchar_t* path, CompletionHandler handler);
};

}  // namespace hx
