#include "sink_writer_recorder.h"

#include <utility>

#include "obtained.h"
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

    IWICImagingFactory* factory = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    imagingFactory = Obtained(hr, factory);

    OpenWriter();
    if (!sinkWriter) return;

    const StreamSettings settings{width, height, frameRate, bitrate, keyframeInterval, sampleRate, channelCount};
    videoStreamIndex = AddVideoStream(sinkWriter, settings, codec);
    if (HasAudio(settings)) audioStreamIndex = AddAudioStream(sinkWriter, settings);
    sinkWriter->BeginWriting();
}

SinkWriterRecorder::~SinkWriterRecorder() = default;

void SinkWriterRecorder::OpenWriter() {
    IMFAttributes* attributes = nullptr;
    HRESULT hr = MFCreateAttributes(&attributes, 1);
    attributes = Obtained(hr, attributes);
    const bool callbackSet =
        attributes &&
        SUCCEEDED(attributes->SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, static_cast<IMFSinkWriterCallback*>(this)));

    // Held across the rest of construction: whatever the store and the writer
    // do with their references, the recorder cannot end here.
    AddRef();

    // A writer without the callback could never report its end.
    if (callbackSet) {
        IMFSinkWriter* writer = nullptr;
        hr = MFCreateSinkWriterFromURL(recordingPath.c_str(), nullptr, attributes, &writer);
        sinkWriter = Obtained(hr, writer);
    }
    ReleaseHeld(attributes);

    // Only the writer can hold a reference besides our own now.
    if (sinkWriter && refCount.load() > 1) {
        Release();
        return;
    }
    ReleaseHeld(sinkWriter);
    holdsItself = true;
}

}  // namespace hx
