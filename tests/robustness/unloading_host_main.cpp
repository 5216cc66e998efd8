// A plugin host: loads the library with dlopen, makes one recording of the
// kind asked for (MP4 and HEVC with sound), waits for its callback and
// unloads the library with dlclose right after, CYCLES times over, then goes
// on for a moment as a host would. A worker of the library still running
// once its code is unmapped ends the process with SIGSEGV.
// In each callback it also counts its own threads: by then every thread of
// the recording must have ended, the one calling back aside.
// With "throw" the callback throws a C++ exception once it has counted;
// with "plain" it does not count (a host that does nothing but unload).
// Prints "path" or "null" per recording, then "cycles N" and
// "lingering-threads N" (callbacks that saw more threads than that).
// Usage: robustness_unloading_host LIBRARY mp4|hevc|gif FOLDER CYCLES WIDTH HEIGHT FRAMES [throw|plain]
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"
#include "process_threads.h"

namespace {

struct Library {
    void* handle = nullptr;
    decltype(&HXCreateMP4Recorder) createMp4 = nullptr;
    decltype(&HXCreateHEVCRecorder) createHevc = nullptr;
    decltype(&HXCreateGIFRecorder) createGif = nullptr;
    decltype(&HXCommitFrame) commitFrame = nullptr;
    decltype(&HXCommitSamples) commitSamples = nullptr;
    decltype(&HXFinishWriting) finishWriting = nullptr;
};

template <class Function>
bool Find(void* handle, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    return *function != nullptr;
}

bool Load(const char* path, Library* library) {
    library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    void* h = library->handle;
    return Find(h, "HXCreateMP4Recorder", &library->createMp4) && Find(h, "HXCreateHEVCRecorder", &library->createHevc) &&
           Find(h, "HXCreateGIFRecorder", &library->createGif) && Find(h, "HXCommitFrame", &library->commitFrame) &&
           Find(h, "HXCommitSamples", &library->commitSamples) && Find(h, "HXFinishWriting", &library->finishWriting);
}

struct Completion {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    bool gotPath = false;
    int expectedThreads = 0;  // at the callback
    bool lingering = false;
    bool throwing = false;
    bool counting = true;
};

void Done(void* context, const char* path) {
    auto* c = static_cast<Completion*>(context);
    const bool throwing = c->throwing;
    const bool lingering =
        c->counting &&
        hx::test::ThreadsSettledTo(c->expectedThreads, std::chrono::milliseconds(1000)) > c->expectedThreads;
    {
        // The host goes on to unload as soon as it hears of it, and c goes
        // with it.
        std::lock_guard<std::mutex> lock(c->mutex);
        c->gotPath = path != nullptr;
        c->lingering = lingering;
        c->done = true;
        c->arrived.notify_all();
    }
    if (throwing) throw std::runtime_error("a host's own failure in its callback");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) {
        std::fprintf(stderr,
                     "usage: %s LIBRARY mp4|hevc|gif FOLDER CYCLES WIDTH HEIGHT FRAMES [throw|plain]\n", argv[0]);
        return 2;
    }
    const char* libraryPath = argv[1];
    const std::string kind = argv[2], folder = argv[3];
    const int cycles = std::atoi(argv[4]), width = std::atoi(argv[5]), height = std::atoi(argv[6]),
              frames = std::atoi(argv[7]);
    const std::string option = argc == 9 ? argv[8] : "";
    constexpr int kFps = 30, kRate = 48000, kChannels = 2;

    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4, 0x60);
    std::vector<float> sound(static_cast<size_t>(kRate / kFps) * kChannels);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = 0.2f * static_cast<float>((i / 20) % 2) - 0.1f;

    int lingering = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Library library;
        if (!Load(libraryPath, &library)) return 3;
        Completion completion;
        completion.throwing = option == "throw";
        completion.counting = option != "plain";
        // GIFs call back on this thread; the others on the writer's own.
        completion.expectedThreads = hx::test::ThreadsBeforeRecording() + (kind == "gif" ? 0 : 1);
        const std::string path = folder + "/" + std::to_string(cycle % 4) + (kind == "gif" ? ".gif" : ".mp4");
        RecorderHandle r = nullptr;
        if (kind == "gif")
            r = library.createGif(width, height, 1.0f / kFps, path.c_str(), Done, &completion);
        else
            r = (kind == "hevc" ? library.createHevc : library.createMp4)(width, height, kFps, 0, 0, kRate, kChannels,
                                                                           path.c_str(), Done, &completion);
        if (!r) return 4;
        for (int i = 0; i < frames; ++i) {
            picture[static_cast<size_t>(i) * 4 % picture.size()] ^= 0xFF;
            const int64_t time = int64_t{i} * 1000000000 / kFps;
            library.commitFrame(r, picture.data(), time);
            if (kind != "gif") library.commitSamples(r, sound.data(), static_cast<int>(sound.size()), time);
        }
        library.finishWriting(r);
        {
            std::unique_lock<std::mutex> lock(completion.mutex);
            completion.arrived.wait(lock, [&] { return completion.done; });
        }
        dlclose(library.handle);
        std::printf("%s\n", completion.gotPath ? "path" : "null");
        std::fflush(stdout);
        if (completion.lingering) ++lingering;
        // A moment before the library is mapped again, maybe where it was.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The host goes on a little longer, as hosts do.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("cycles %d\nlingering-threads %d\n", cycles, lingering);
    return 0;
}
