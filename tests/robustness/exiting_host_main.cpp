// A host that does not wait for its MP4 callbacks, or leaves the moment its
// callback comes: it records a short clip, calls HXFinishWriting and leaves
// in the way MODE names. Prints
// "committed N PATH" when a recording has all its frames, "done PATH" from
// each callback (or "done (null)"), and "finished T" right after its last
// HXFinishWriting, T being CLOCK_MONOTONIC in nanoseconds.
// Usage: robustness_exiting_host MODE mp4|hevc|gif PATH [SECOND_PATH]
//   return            returns from main
//   exit-after-callback
//                     main waits for the callback and calls exit as soon as
//                     it hears of it; the callback prints "lingering-threads
//                     N", N being how many threads beyond the host's own and
//                     the one calling back were still there (a GIF calls
//                     back on the host's thread)
//   exit              a host thread calls exit while main waits for it
//   exit-in-callback  the first recording's callback calls exit; the second
//                     (in the other codec, at SECOND_PATH) was finished just
//                     before; the callback prints "others-pending 1" when the
//                     second had not called back yet
//   unfinished        two recordings at 30 fps in real time; the second is
//                     never finished
//   fork              forks after finishing; the child calls exit at once,
//                     the parent prints "child T" (its lifetime in ns), then
//                     returns from main
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"
#include "process_threads.h"

namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 30, kRate = 48000, kChannels = 2;
constexpr int kFrames = 150;

long long Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void Print(const char* what, const char* value) {
    std::printf("%s %s\n", what, value ? value : "(null)");
    std::fflush(stdout);
}

std::atomic<int> callbacks{0};

void Done(void*, const char* path) {
    Print("done", path);
    ++callbacks;
}

void DoneThenExit(void*, const char* path) {
    Print("done", path);
    std::printf("others-pending %d\n", callbacks.load() == 0 ? 1 : 0);
    std::fflush(stdout);
    std::exit(0);
}

// The threads a callback may find: the host's own, and the one calling back
// unless it is the host's. Then the callback's news.
int threadsAtCallback = 0;
std::mutex calledBackLock;
std::condition_variable calledBack;
bool calledBackYet = false;

void DoneAndCountThreads(void*, const char* path) {
    const int lingering =
        hx::test::ThreadsSettledTo(threadsAtCallback, std::chrono::milliseconds(1000)) - threadsAtCallback;
    std::printf("lingering-threads %d\n", lingering > 0 ? lingering : 0);
    Print("done", path);
    std::lock_guard<std::mutex> lock(calledBackLock);
    calledBackYet = true;
    calledBack.notify_all();
}

RecorderHandle Create(const std::string& kind, const char* path, RecordingCallback callback) {
    if (kind == "gif") return HXCreateGIFRecorder(kWidth, kHeight, 1.0f / kFps, path, callback, nullptr);
    auto create = kind == "hevc" ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    return create(kWidth, kHeight, kFps, 0, 1, kRate, kChannels, path, callback, nullptr);
}

// Commits frames (and their sound) to every recorder, in real time when
// paced, as fast as the library takes them otherwise.
void Record(const std::vector<RecorderHandle>& recorders, const std::vector<const char*>& paths, int frames,
            bool paced) {
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
    const int block = kRate / kFps;
    std::vector<float> sound(static_cast<size_t>(block) * kChannels);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        for (size_t p = 0; p < picture.size(); p += 4) {
            const size_t x = (p / 4) % kWidth, y = (p / 4) / kWidth;
            picture[p] = static_cast<uint8_t>(x + i * 4);
            picture[p + 1] = static_cast<uint8_t>(y * 2 - i);
            picture[p + 2] = static_cast<uint8_t>(((x / 32 + y / 32 + i / 8) & 1) ? 200 : 40);
            picture[p + 3] = 255;
        }
        for (int s = 0; s < block; ++s)
            for (int c = 0; c < kChannels; ++c)
                sound[static_cast<size_t>(s) * kChannels + c] =
                    0.3f * std::sin(static_cast<float>(i * block + s) * 0.0573f);
        const int64_t time = int64_t{i} * 1000000000 / kFps;
        for (RecorderHandle r : recorders) {
            HXCommitFrame(r, picture.data(), time);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), time);
        }
        if (paced) std::this_thread::sleep_until(start + std::chrono::nanoseconds((i + 1) * 1000000000LL / kFps));
    }
    for (const char* path : paths) std::printf("committed %d %s\n", frames, path);
    std::fflush(stdout);
}

void Finished() {
    std::printf("finished %lld\n", Now());
    std::fflush(stdout);
}

// The recording that is never finished stays reachable to the end, as it
// would in a host that keeps its recorders in its own state.
RecorderHandle never_finished = nullptr;

bool child_of_fork = false;

}  // namespace

// Asked by LeakSanitizer, where the host is built with it, before its check
// at exit (visible, so that its run-time library finds it). A child of fork
// has none of its parent's threads, so whatever they hold would look leaked.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return child_of_fork ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODE mp4|hevc|gif PATH [SECOND_PATH]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], kind = argv[2];
    const char* path = argv[3];
    const char* second = argc > 4 ? argv[4] : nullptr;
    const bool two = mode == "exit-in-callback" || mode == "unfinished";
    if (two && !second) return 2;

    threadsAtCallback = hx::test::ThreadsBeforeRecording() + (kind == "gif" ? 0 : 1);
    RecordingCallback callback = Done;
    if (mode == "exit-in-callback") callback = DoneThenExit;
    if (mode == "exit-after-callback") callback = DoneAndCountThreads;
    RecorderHandle first = Create(kind, path, callback);
    const std::string otherKind = mode == "exit-in-callback" && kind == "mp4" ? "hevc" : "mp4";
    RecorderHandle other = two ? Create(otherKind, second, Done) : nullptr;
    if (mode == "unfinished") never_finished = other;
    if (!first || (two && !other)) return 2;

    if (mode == "return" || mode == "fork") {
        Record({first}, {path}, kFrames, false);
        HXFinishWriting(first);
        Finished();
        if (mode == "fork") {
            const long long forked = Now();
            const pid_t child = ::fork();
            if (child == 0) {
                child_of_fork = true;
                std::exit(0);
            }
            int status = 0;
            if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 3;
            std::printf("child %lld\n", Now() - forked);
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "exit-after-callback") {
        Record({first}, {path}, kind == "gif" ? kFrames / 5 : kFrames, false);
        HXFinishWriting(first);
        Finished();
        std::unique_lock<std::mutex> lock(calledBackLock);
        calledBack.wait(lock, [] { return calledBackYet; });
        std::exit(0);
    }
    if (mode == "exit") {
        std::thread host([&] {
            Record({first}, {path}, kFrames, false);
            HXFinishWriting(first);
            Finished();
            std::exit(0);
        });
        host.join();
        return 4;  // not reached: exit ends the process
    }
    if (mode == "exit-in-callback") {
        Record({first, other}, {path, second}, kFrames, false);
        // The second first, so that its finish is queued before the first
        // one can call back.
        HXFinishWriting(other);
        HXFinishWriting(first);
        Finished();
        // The callback ends the process; returning would race it to exit.
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 4;
    }
    if (mode == "unfinished") {
        Record({first, other}, {path, second}, 3 * kFps, true);
        HXFinishWriting(first);
        Finished();
        return 0;
    }
    return 2;
}
