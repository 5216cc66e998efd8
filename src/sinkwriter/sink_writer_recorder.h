// The recorder behind MP4Recorder and HEVCRecorder: one output file written
// through the media framework's sink writer, with a video stream and, when
// asked for, an AAC audio stream. Only the video codec differs between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "com.h"
#include "imaging.h"
#include "media_foundation.h"
#include "recorder/completion_handler.h"
#include "recorder/media_recorder.h"
#include "stream_configuration.h"

namespace hx {

// Lifetime: counted on the writer callback interface alone, which only
// platform objects hold once construction is over; the host's handle is not
// counted. The writer holds the recorder until it has reported the end of
// finalization; OnFinalize drops the recorder's platform objects, takes its
// completion handler and path out and calls the handler, and the platform's
// last Release destroys what is left of it.
// A recorder that got no usable writer holds itself instead, until
// FinishWriting completes and frees it on the calling thread, before the
// handler runs.
// A recording fails for good when a frame or a block of sound could not be
// handed to the writer, or the writer could not begin: later commits are
// dropped unread and the end reports a null path.
class SinkWriterRecorder : public IMediaRecorder, private IMFSinkWriterCallback {
public:
    ~SinkWriterRecorder() override;

    void CommitFrame(const uint8_t* pixelBuffer, int64_t timestamp) override;
    void CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) override;
    void FinishWriting() override;

protected:
    // Opens the writer on path and configures every stream; the platform is
    // started first if no sink-writer recorder has done it yet. Only the copy
    // of the path can throw (std::bad_alloc), before anything is obtained.
    SinkWriterRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval, int sampleRate,
                       int channelCount, const wchar_t* path, CompletionHandler handler, const EncodedVideoType& videoType);

private:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT hrStatus) override;
    HRESULT STDMETHODCALLTYPE OnMarker(DWORD dwStreamIndex, LPVOID pvContext) override;

    // Creates the writer with this recorder as its callback; leaves
    // sinkWriter null when that fails.
    void OpenWriter();
    // Declares the streams and begins writing; false when the file cannot
    // hold what was asked for.
    bool BeginStreams(const StreamSettings& settings, const EncodedVideoType& videoType);
    // Hands one converted frame to the writer; false when it did not get
    // there for a reason of the platform's (the writer's own refusals
    // aside).
    bool SubmitFrame(const uint8_t* pixelBuffer, int64_t timestamp);
    bool SubmitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp);
    // Releases the platform objects and calls the handler, the first time
    // only: the end of a recording is reported once, whoever reports it.
    // With releaseOne, also lets go of one reference of the caller's, before
    // the handler runs.
    void Complete(bool fileCompleted, bool releaseOne);

    std::atomic<int64_t> refCount{0};
    CompletionHandler completionHandler;
    std::wstring recordingPath;
    IWICImagingFactory* imagingFactory = nullptr;
    IMFSinkWriter* sinkWriter = nullptr;
    DWORD videoStreamIndex = MF_SINK_WRITER_INVALID_STREAM_INDEX;
    DWORD audioStreamIndex = MF_SINK_WRITER_INVALID_STREAM_INDEX;
    bool videoStarted = false;  // audio is dropped until the first frame
    bool holdsItself = false;   // no usable writer: the recorder's own reference keeps it
    std::atomic<bool> failed{false};  // read by OnFinalize on the writer's thread
    std::atomic<bool> completed{false};
};

}  // namespace hx
