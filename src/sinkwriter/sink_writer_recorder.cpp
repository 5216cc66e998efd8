#include "sink_writer_recorder.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform_startup.h"
#include "recorder/obtained.h"
#include "reporting/failure_log.h"

namespace hx {

SinkWriterRecorder::SinkWriterRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval,
                                       int sampleRate, int channelCount, const wchar_t* path,
                                       CompletionHandler handler, const EncodedVideoType& videoType)
    : IMediaRecorder(width, height),
      completionHandler(std::move(handler)),
      // Copied before anything is obtained, so that running out of memory
      // here leaves nothing behind.
      recordingPath(path ? path : L"") {
    StartPlatformOnce();
    // Held across the rest of construction, from before the recorder is
    // first handed out: whatever the platform does with the references it
    // takes, and however a call that took one fails, the recorder cannot
    // end here.
    AddRef();

    IWICImagingFactory* factory = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    imagingFactory = Obtained(hr, factory);
    if (!imagingFactory) log::FailedResult(recordingPath.c_str(), "the imaging component could not be created", hr);

    OpenWriter();
    if (sinkWriter) {
        const StreamSettings settings{width, height, frameRate, bitrate, keyframeInterval, sampleRate, channelCount};
        if (BeginStreams(settings, videoType)) {
            log::Note(log::Level::kInfo, recordingPath.c_str(), "recording");
            Release();  // the writer holds the recorder from here on
            return;
        }
        // A writer that could not begin never will: it lets its file go now,
        // not when the host finishes, and the recorder holds itself instead.
        failed = true;
        ReleaseHeld(sinkWriter);
    }
    holdsItself = true;
}

SinkWriterRecorder::~SinkWriterRecorder() = default;

void SinkWriterRecorder::OpenWriter() {
    IMFAttributes* attributes = nullptr;
    HRESULT hr = MFCreateAttributes(&attributes, 1);
    attributes = Obtained(hr, attributes);
    const bool callbackSet =
        attributes &&
        SUCCEEDED(attributes->SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, static_cast<IMFSinkWriterCallback*>(this)));

    // A writer without the callback could never report its end.
    if (callbackSet) {
        IMFSinkWriter* writer = nullptr;
        hr = MFCreateSinkWriterFromURL(recordingPath.c_str(), nullptr, attributes, &writer);
        sinkWriter = Obtained(hr, writer);
    }
    ReleaseHeld(attributes);
    if (!sinkWriter) log::FailedResult(recordingPath.c_str(), "the file could not be created", hr);

    // Only the writer can hold a reference besides our own now.
    if (sinkWriter && refCount.load() <= 1) ReleaseHeld(sinkWriter);
}

bool SinkWriterRecorder::BeginStreams(const StreamSettings& settings, const EncodedVideoType& videoType) {
    const bool logging = log::FailuresReported();
    char what[192];
    if (logging && !(settings.frameRate >= 1.0f && settings.frameRate <= 1000.0f)) {
        std::snprintf(what, sizeof what, "frame rate %g is outside 1 to 1000; the platform's default is declared",
                      static_cast<double>(settings.frameRate));
        log::Note(log::Level::kError, recordingPath.c_str(), what);
    }
    const AddedStream video = AddVideoStream(sinkWriter, settings, videoType);
    videoStreamIndex = video.index;
    bool complete = video.index != MF_SINK_WRITER_INVALID_STREAM_INDEX;
    if (!complete && logging) {
        std::snprintf(what, sizeof what, "the writer took no %s video stream of %dx%d",
                      videoType.subtype == MFVideoFormat_HEVC ? "HEVC" : "H.264",
                      settings.width, settings.height);
        log::Failure(recordingPath.c_str(), what, video.described ? "the size or settings are not supported"
                                                                  : "the stream could not be described");
    }
    if (HasAudio(settings)) {
        const AddedStream audio = AddAudioStream(sinkWriter, settings);
        audioStreamIndex = audio.index;
        // Sound the writer cannot encode leaves the file without it; sound
        // whose stream could not even be described is sound lost.
        complete = complete && audio.described;
        if (logging && audio.index == MF_SINK_WRITER_INVALID_STREAM_INDEX && audio.described) {
            std::snprintf(what, sizeof what, "AAC at %d Hz with %d channels cannot be encoded; the file has no sound",
                          settings.sampleRate, settings.channelCount);
            log::Note(log::Level::kError, recordingPath.c_str(), what);
        } else if (!audio.described) {
            log::Failure(recordingPath.c_str(), "the sound stream could not be described", nullptr);
        }
    }
    // The result is looked at only when the streams are all there: a writer
    // that could not begin takes no sample and refuses to finalize.
    if (!complete) return false;
    const HRESULT hr = sinkWriter->BeginWriting();
    if (FAILED(hr)) log::FailedResult(recordingPath.c_str(), "the encoders could not be started", hr);
    return SUCCEEDED(hr);
}

}  // namespace hx
