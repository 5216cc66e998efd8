// The abstract recorder every export reaches, whatever its kind.
#pragma once

#include <cstdint>

namespace hx {

class IMediaRecorder {
public:
    IMediaRecorder(int width, int height) : width(width), height(height) {}
    IMediaRecorder(const IMediaRecorder&) = delete;
    IMediaRecorder& operator=(const IMediaRecorder&) = delete;

    // Destroys the concrete recorder and frees its storage.
    virtual ~IMediaRecorder() = default;
    // pixelBuffer: width * height * 4 bytes of bottom-up RGBA; timestamp in ns.
    virtual void CommitFrame(const uint8_t* pixelBuffer, int64_t timestamp) = 0;
    // sampleCount interleaved floats; timestamp of the first, in ns.
    virtual void CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) = 0;
    // Ends the recording; the recorder calls its completion handler once and
    // frees itself, now or later on a worker thread.
    virtual void FinishWriting() = 0;

    // Frame size in pixels, as given at creation.
    const int32_t width;
    const int32_t height;
};

}  // namespace hx
