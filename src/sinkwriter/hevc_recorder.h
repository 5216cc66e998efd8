// Records HEVC (Main profile) video and AAC audio into an MP4 file.
#pragma once

#include "sink_writer_recorder.h"

namespace hx {

class HEVCRecorder final : public SinkWriterRecorder {
public:
    // The same arguments as MP4Recorder.
    HEVCRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval, int sampleRate,
                 int channelCount, const wchar_t* path, CompletionHandler handler);
};

}  // namespace hx
