// The library's only exported functions: thin forwarding to the recorders.
#include <cstring>
#include <new>
#include <utility>

#include "gif/gif_recorder.h"
#include "halvix.h"
#include "interface/completion_adaptor.h"
#include "interface/path_conversion.h"
#include "recorder/media_recorder.h"
#include "sinkwriter/hevc_recorder.h"
#include "sinkwriter/mp4_recorder.h"

namespace hx {
namespace {

IMediaRecorder* FromHandle(RecorderHandle handle) { return reinterpret_cast<IMediaRecorder*>(handle); }

// The recorders and the platform below them report failure by their results
// and never throw; should anything still escape, it ends here rather than
// unwinding into a host written in C.
template <class Call>
void AtBoundary(Call call) noexcept {
    try {
        call();
    } catch (...) {
    }
}

// Builds a recorder in fresh zero-filled storage, so fields its constructor
// leaves alone start as zero. Returns null only when memory runs out.
template <class Recorder, class... Args>
RecorderHandle Create(const char* path, RecordingCallback callback, void* context, Args... args) noexcept {
    wchar_t widePath[kPathCapacity];
    const PathEncoding encoding = WidenPath(path, widePath);
    void* storage = ::operator new(sizeof(Recorder), std::nothrow);
    if (!storage) return nullptr;
    std::memset(storage, 0, sizeof(Recorder));
    try {
        IMediaRecorder* recorder =
            new (storage) Recorder(args..., widePath, MakeCompletionHandler(callback, context, encoding));
        return reinterpret_cast<RecorderHandle>(recorder);
    } catch (...) {
        ::operator delete(storage);
        return nullptr;
    }
}

}  // namespace
}  // namespace hx

extern "C" {

HX_API RecorderHandle HXCreateMP4Recorder(int width, int height, float frameRate, int bitrate, int keyframeInterval,
                                          int sampleRate, int channelCount, const char* path,
                                          RecordingCallback callback, void* context) {
    return hx::Create<hx::MP4Recorder>(path, callback, context, width, height, frameRate, bitrate, keyframeInterval,
                                       sampleRate, channelCount);
}

HX_API RecorderHandle HXCreateHEVCRecorder(int width, int height, float frameRate, int bitrate, int keyframeInterval,
                                           int sampleRate, int channelCount, const char* path,
                                           RecordingCallback callback, void* context) {
    return hx::Create<hx::HEVCRecorder>(path, callback, context, width, height, frameRate, bitrate, keyframeInterval,
                                        sampleRate, channelCount);
}

HX_API RecorderHandle HXCreateGIFRecorder(int width, int height, float frameDuration, const char* path,
                                          RecordingCallback callback, void* context) {
    return hx::Create<hx::GIFRecorder>(path, callback, context, width, height, frameDuration);
}

HX_API void HXFrameSize(RecorderHandle recorder, int* width, int* height) {
    if (!recorder) return;
    if (width) *width = hx::FromHandle(recorder)->width;
    if (height) *height = hx::FromHandle(recorder)->height;
}

HX_API void HXCommitFrame(RecorderHandle recorder, const uint8_t* pixelBuffer, int64_t timestamp) {
    if (!recorder) return;
    hx::AtBoundary([&] { hx::FromHandle(recorder)->CommitFrame(pixelBuffer, timestamp); });
}

HX_API void HXCommitSamples(RecorderHandle recorder, const float* sampleBuffer, int sampleCount,
                            int64_t timestamp) {
    if (!recorder) return;
    hx::AtBoundary([&] { hx::FromHandle(recorder)->CommitSamples(sampleBuffer, sampleCount, timestamp); });
}

HX_API void HXFinishWriting(RecorderHandle recorder) {
    if (!recorder) return;
    hx::AtBoundary([&] { hx::FromHandle(recorder)->FinishWriting(); });
}

}  // extern "C"
