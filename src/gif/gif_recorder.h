// Records an animated GIF that repeats forever: each frame gets its own
// palette, is dithered by error diffusion and shown for a fixed delay.
#pragma once

#include <string>

#include "com.h"
#include "imaging.h"
#include "interface/completion_handler.h"
#include "interface/media_recorder.h"

namespace hx {

class GIFRecorder final : public IMediaRecorder {
public:
    // Opens the file at path and sets endless looping and the screen size.
    // A recorder whose file could not be opened still exists: its frames are
    // dropped and its finish reports a null path.
    GIFRecorder(int width, int height, float frameDuration, const wchar_t* path, CompletionHandler handler);
    ~GIFRecorder() override = default;

    // Converts and writes one frame before it returns; timestamp is unused.
    void CommitFrame(const uint8_t* pixelBuffer, int64_t timestamp) override;
    // GIFs carry no sound: reads nothing, changes nothing.
    void CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) override;
    // Completes the file, calls the handler on this thread and frees the recorder.
    void FinishWriting() override;

    // Hundredths of a second each frame is shown: frameDuration * 100 in
    // single precision, truncated, held within 0 to 65535.
    static uint16_t DelayValue(float frameDuration);

private:
    float frameDuration;
    CompletionHandler completionHandler;
    std::wstring recordingPath;
    IWICImagingFactory* imagingFactory = nullptr;
    IWICBitmapEncoder* gifEncoder = nullptr;
};

}  // namespace hx
