// Creating sink-writer recorders the way the exports do, and watching what
// their completion handler sees.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fake_platform.h"
#include "recorder/completion_handler.h"
#include "recorder/media_recorder.h"

namespace sinkwriter_test {

enum class Codec { H264, HEVC };

struct RecorderArgs {
    int width = 4;
    int height = 2;
    float frameRate = 30.0f;
    int bitrate = 2000000;
    int keyframeInterval = 2;
    int sampleRate = 48000;
    int channelCount = 2;
    const wchar_t* path = L"clips/out.mp4";
};

// What a recorder's completion handler was called with, and when the
// recorder's copy of the handler was destroyed: with the recorder, or by the
// end of the call where the recorder lets go of it first.
struct Completion {
    std::mutex mutex;
    int calls = 0;
    bool gotPath = false;
    std::wstring path;
    std::thread::id thread;
    ULONG writerRefsDuringCall = 0;
    int factoriesDuringCall = -1;
    bool destroyedBeforeCall = false;
    std::atomic<bool> destroyed{false};

    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// A handler that records into completion; its last copy marks it
// destroyed when it goes.
hx::CompletionHandler WatchingHandler(const std::shared_ptr<Completion>& completion);

// Allocates zero-filled storage and constructs the recorder in it, as the
// create functions do. The recorder frees itself.
hx::IMediaRecorder* CreateRecorder(Codec codec, const RecorderArgs& args, hx::CompletionHandler handler);

// A recording's whole road: create, watch, finish and let the platform end it.
struct Recording {
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
    hx::IMediaRecorder* recorder = nullptr;

    explicit Recording(Codec codec = Codec::H264, const RecorderArgs& args = RecorderArgs());
    // FinishWriting, then the platform's end of finalization with status.
    void Finish(HRESULT status = S_OK);
};

// RGBA frames of the recorder's size.
std::vector<uint8_t> Frame(int width, int height, uint8_t seed = 0);

}  // namespace sinkwriter_test
