// Sixteen recorders of mixed kinds on eight host threads, all finishing at
// the same moment, round after round: every callback comes exactly once,
// with its own context and path, and every file is valid.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

// The recording threads and the ffprobe checkers both number kThreads, and each round has kThreads
// * kPerThread = 16 slots, the last at index 7 * 2 + 1 = 15.
constexpr int kThreads = 8;
constexpr int kPerThread = 2;
constexpr int kRounds = 20;
constexpr int kFrames = 8;

// One recording's own record of its callbacks; the context handed to the
// library is the slot itself.
struct Slot {
    Kind kind = Kind::Gif;
    std::string path;
    // Guards the fields below, which the callback writes while the test's own thread polls them.
    std::mutex mutex;
    int calls = 0;
    bool pathMatched = false;
    void* context = nullptr;
};

// Lets a fixed number of threads through together.
class Gate {
public:
    // Good for one use, since the count is never set back; the test therefore makes a new gate
    // each round.
    explicit Gate(int count) : waiting_(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The last thread to arrive opens the gate and goes on without waiting. The others test
        // the count again on waking, so a spurious wakeup lets no one through early.
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [&] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

// Compares the path by content while the call is running, and a null path counts as no match. A
// repeated call overwrites the match but still shows in calls.
void SlotCallback(void* context, const char* path) {
    auto* slot = static_cast<Slot*>(context);
    std::lock_guard<std::mutex> lock(slot->mutex);
    ++slot->calls;
    slot->context = context;
    slot->pathMatched = path && slot->path == path;
}

TEST(ManyRecorders, SixteenOnEightThreadsFinishingTogether) {
    test::ScratchDir dir;
    Watchdog watchdog("many recorders", std::chrono::seconds(600));
    const auto started = std::chrono::steady_clock::now();
    int failures = 0;
    // A round with a failure is the last one, so one broken recording does not repeat its report
    // twenty times.
    for (int round = 0; round < kRounds && failures == 0; ++round) {
        // Sized once and never resized: the slots' addresses are the contexts given to the library
        // and must not move.
        std::vector<Slot> slots(kThreads * kPerThread);
        for (size_t i = 0; i < slots.size(); ++i) {
            // Neighbouring indexes differ modulo 3, so the two recorders of a thread are always of
            // different kinds: thread 1 has slots 2 and 3, kinds 2 and 0.
            slots[i].kind = static_cast<Kind>(i % 3);
            slots[i].path = dir.File("r" + std::to_string(round) + "-" + std::to_string(i) + Extension(slots[i].kind));
        }
        Gate ready(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes it; what is captured
            // by reference outlives the threads, which are joined below.
            threads.emplace_back([&, t] {
                RecorderHandle recorders[kPerThread];
                CreateArgs args;
                // Widths run from 48 to 62 and stay even, so each thread's pictures have a size of
                // their own.
                args.width = 48 + 2 * t;
                args.height = 32;
                for (int k = 0; k < kPerThread; ++k) {
                    Slot& slot = slots[static_cast<size_t>(t * kPerThread + k)];
                    recorders[k] = Create(slot.kind, args, slot.path, &SlotCallback, &slot);
                }
                std::vector<float> sound(3200, 0.05f);
                for (int f = 0; f < kFrames; ++f) {
                    const std::vector<uint8_t> frame = PatternFrame(args.width, args.height, f + t);
                    for (RecorderHandle r : recorders) {
                        HXCommitFrame(r, frame.data(), int64_t{f} * 33333333);
                        HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), int64_t{f} * 33333333);
                    }
                }
                ready.ArriveAndWait();  // every thread finishes its recorders at once
                for (RecorderHandle r : recorders) HXFinishWriting(r);
            });
        }
        for (auto& thread : threads) thread.join();

        // The sink-writer callbacks may still be on their way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The deadline is shared by all slots, not granted to each. A slot that runs out of time
        // keeps zero calls and fails the check below.
        for (Slot& slot : slots) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(slot.mutex);
                    if (slot.calls > 0) break;
                }
                if (std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Leaves time for a wrongly repeated callback to arrive before the calls are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (Slot& slot : slots) {
            std::lock_guard<std::mutex> lock(slot.mutex);
            SCOPED_TRACE("round " + std::to_string(round) + " " + slot.path);
            EXPECT_EQ(slot.calls, 1);
            EXPECT_EQ(slot.context, &slot);
            EXPECT_TRUE(slot.pathMatched);
            if (slot.calls != 1 || !slot.pathMatched) ++failures;
        }
        // The files are checked by ffprobe, eight at a time.
        std::atomic<size_t> next{0};
        std::vector<std::thread> checkers;
        std::mutex report;
        for (int t = 0; t < kThreads; ++t) {
            checkers.emplace_back([&] {
                // Each increment hands out one index, so no file is checked twice; a checker stops
                // at its first index past the last slot.
                for (size_t i = next++; i < slots.size(); i = next++) {
                    const auto probe = ProbeFlat(slots[i].path);
                    const StreamSummary video = Stream(probe, "video");
                    if (video.frames != kFrames) {
                        // The failure count is a plain int shared by the checkers, so it changes
                        // only under this lock.
                        std::lock_guard<std::mutex> lock(report);
                        ADD_FAILURE() << slots[i].path << ": " << video.frames << " frames";
                        ++failures;
                    }
                }
            });
        }
        for (auto& checker : checkers) checker.join();
        for (Slot& slot : slots) std::remove(slot.path.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("threads: %d rounds of %d recorders on %d threads in %.1f s\n", kRounds, kThreads * kPerThread,
                kThreads, seconds);
}

}  // namespace
}  // namespace hx::robust
