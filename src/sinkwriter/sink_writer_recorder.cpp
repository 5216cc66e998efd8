#include "sink_writer_recorder.h"

#include <utility>

#include "interface/obtained.h"
#include "platform_startup.h"

namespace hx {

SinkWriterRecorder::SinkWriterRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval,
                                       int sampleRate, int channelCount, const wchar_t* path,
                                       CompletionHandler handler, const VideoCodec& codec)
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

    OpenWriter();
    if (sinkWriter) {
        const StreamSettings settings{width, height, frameRate, bitrate, keyframeInterval, sampleRate, channelCount};
        if (!BeginStreams(settings, codec)) failed = true;
        Release();  // the writer holds the recorder from here on
        return;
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

    // Only the writer can hold a reference besides our own now.
    if (sinkWriter && refCount.load() <= 1) ReleaseHeld(sinkWriter);
}

bool SinkWriterRecorder::BeginStreams(const StreamSettings& settings, const VideoCodec& codec) {
    const AddedStream video = AddVideoStream(sinkWriter, settings, codec);
    videoStreamIndex = video.index;
    bool complete = video.index != kNoStream;
    if (HasAudio(settings)) {
        const AddedStream audio = AddAudioStream(sinkWriter, settings);
        audioStreamIndex = audio.index;
        // Sound the writer cannot encode leaves the file without it; sound
        // whose stream could not even be described is sound lost.
        complete = complete && audio.described;
    }
    // The result is looked at only when the streams are all there: a writer
    // that could not begin takes no sample and refuses to finalize.
    return complete && SUCCEEDED(sinkWriter->BeginWriting());
}

}  // namespace hx
