// Records an animated GIF that repeats forever: each frame gets its own
// palette, is dithered by error diffusion and shown until its time on the
// grid of the frame duration (see frame_delays.h).
#pragma once

#include <string>

#include "com.h"
#include "gif/frame_delays.h"
#include "imaging.h"
#include "recorder/completion_handler.h"
#include "recorder/media_recorder.h"

namespace hx {

class GIFRecorder final : public IMediaRecorder {
public:
    // Opens the file at path and sets endless looping and the screen size.
    // A recorder whose file could not be opened still exists: its frames are
    // dropped and its finish reports a null path. Only the copy of the path
    // can throw (std::bad_alloc), before anything is obtained.
    GIFRecorder(int width, int height, float frameDuration, const wchar_t* path, CompletionHandler handler);
    ~GIFRecorder() override = default;

    // Hands one frame to the encoder before it returns; timestamp is unused.
    // A frame that cannot be written fails the recording: the encoder and
    // its file are let go, and later frames are dropped unread.
    void CommitFrame(const uint8_t* pixelBuffer, int64_t timestamp) override;
    // GIFs carry no sound: reads nothing, changes nothing.
    void CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) override;
    // Completes the file, frees the recorder and calls the handler on this
    // thread.
    void FinishWriting() override;

private:
    // Whether the file can hold frames of this recorder's size at all.
    bool SizeFits() const;
    // Creates the encoder on the file and sets the file's own blocks; false
    // when any of it fails.
    bool OpenEncoder();
    // Whether the frame reached the file.
    bool WriteFrame(const uint8_t* pixelBuffer);
    // Lets the encoder and the factory go: nothing more reaches the file.
    void ReleasePlatformObjects();

    FrameDelays frameDelays;
    CompletionHandler completionHandler;
    std::wstring recordingPath;
    IWICImagingFactory* imagingFactory = nullptr;
    IWICBitmapEncoder* gifEncoder = nullptr;  // null once the recording has failed
};

}  // namespace hx
