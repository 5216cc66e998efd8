/*
 * Builds recorders for the tests and notes what their completion handler sees. A Recording wraps
 * its Completion in a watching handler and hands that to the chosen recorder type. Finish then
 * starts finalization and has the fake platform report its end. The handler shares ownership of
 * the Completion, so results stay readable after the recorder has freed itself.
 */
#include "recorder_harness.h"

#include <cstring>
#include <new>
#include <vector>

#include "hevc_recorder.h"
#include "mp4_recorder.h"

namespace sinkwriter_test {

namespace {

struct DestructionMark {
    explicit DestructionMark(std::shared_ptr<Completion> watched) : completion(std::move(watched)) {}
    DestructionMark(const DestructionMark&) = delete;
    DestructionMark& operator=(const DestructionMark&) = delete;
    ~DestructionMark() { completion->destroyed = true; }

    std::shared_ptr<Completion> completion;
};

template <class T>
hx::IMediaRecorder* Construct(const RecorderArgs& a, hx::CompletionHandler handler) {
    void* storage = ::operator new(sizeof(T), std::nothrow);
    if (!storage) return nullptr;
    std::memset(storage, 0, sizeof(T));
    try {
        // When the constructor throws, placement new does not free the storage, so the catch block
        // does it before passing the exception on.
        return new (storage) T(a.width, a.height, a.frameRate, a.bitrate, a.keyframeInterval, a.sampleRate,
                               a.channelCount, a.path, std::move(handler));
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

}  // namespace

hx::CompletionHandler WatchingHandler(const std::shared_ptr<Completion>& completion) {
    // Copies of the handler share this one mark, so destroyed is set when the last copy goes and
    // not when a temporary one does.
    auto mark = std::make_shared<DestructionMark>(completion);
    return [completion, mark](const wchar_t* path, bool completed) {
        std::lock_guard<std::mutex> lock(completion->mutex);
        ++completion->calls;
        completion->gotPath = completed;
        // The path is read only on success; otherwise an empty string is stored.
        completion->path = completed ? path : L"";
        completion->thread = std::this_thread::get_id();
        completion->writerRefsDuringCall = fake::WriterRefs();
        completion->factoriesDuringCall = fake::LiveObjects("imagingFactory");
        completion->destroyedBeforeCall = completion->destroyed;
    };
}

hx::IMediaRecorder* CreateRecorder(Codec codec, const RecorderArgs& args, hx::CompletionHandler handler) {
    if (codec == Codec::H264) return Construct<hx::MP4Recorder>(args, std::move(handler));
    return Construct<hx::HEVCRecorder>(args, std::move(handler));
}

// The completion is declared before the recorder and so already exists when the handler is built
// from it.
Recording::Recording(Codec codec, const RecorderArgs& args)
    : recorder(CreateRecorder(codec, args, WatchingHandler(completion))) {}

void Recording::Finish(HRESULT status) {
    recorder->FinishWriting();
    // Cleared first, because the recorder may free itself during either call.
    recorder = nullptr;
    fake::DriveFinalize(status);
}

std::vector<uint8_t> Frame(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // The step of 7 is odd, so the bytes run through 256 different values before repeating; seed 3
    // gives 3, 10, 17.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(seed + i * 7);
    return pixels;
}

}  // namespace sinkwriter_test
