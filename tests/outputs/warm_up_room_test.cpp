// An encoder takes its first pictures slowly (it faults in its memory and
// starts its threads), and a host that renders at its frame rate must not
// wait for that: while it warms up, converted pictures wait for it in more
// places than later. Here the output stands for the slow start: a pipe
// whose reader takes nothing for the recording's first seconds. A host
// committing at the frame rate gets further before it is held than one that
// commits as fast as it can (which is ahead of its own times and waits for
// the encoder anyway); once the reader reads, both recordings complete with
// every frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "probe.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 240;
// Two seconds at 30 fps: the warm-up.
constexpr int kFrames = 60;
// How long the reader takes nothing: well past the 2 s a paced host takes,
// well inside the 10 s after which a stalled output fails the recording.
constexpr auto kHeld = std::chrono::seconds(4);

struct HeldRun {
    int taken = 0;  // commits returned while the output was held
    size_t decoded = 0;
    bool completed = false;
};

HeldRun RecordWithHeldOutput(Kind kind, bool paced, const test::ScratchDir& dir) {
    HeldRun run;
    const std::string name = std::string(paced ? "paced" : "ahead") + Extension(kind);
    const std::string fifo = dir.File("held-" + name);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return run;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return run;

    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = 30.0f;
    args.bitrate = 20000000;
    args.sampleRate = 0;
    // Noise: every picture codes to many kB, so the first fragment alone
    // fills the pipe.
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
    for (auto& frame : frames)
        for (auto& byte : frame) byte = static_cast<uint8_t>(random());

    CallbackLog log;
    std::atomic<int> committed{0};
    RecorderHandle recorder = Create(kind, args, fifo, CallbackLog::Callback, &log);
    if (!recorder) {
        ::close(reader);
        return run;
    }
    const Clock::time_point start = Clock::now();
    // The host that does not pace itself stamps its frames a quarter second
    // apart, so that it stays ahead of its times however slowly a build
    // (under a sanitizer, say) takes each commit.
    const int64_t spacing = paced ? int64_t{1000000000} / 30 : int64_t{250000000};
    std::thread host([&] {
        for (int i = 0; i < kFrames; ++i) {
            const int64_t ns = static_cast<int64_t>(i) * spacing;
            if (paced) std::this_thread::sleep_until(start + std::chrono::nanoseconds(ns));
            HXCommitFrame(recorder, frames[static_cast<size_t>(i) % frames.size()].data(), ns);
            ++committed;
        }
    });
    std::this_thread::sleep_until(start + kHeld);
    run.taken = committed;

    // The reader reads now, into a file ffprobe can check.
    const std::string copy = dir.File("copy-" + name);
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        FILE* out = std::fopen(copy.c_str(), "wb");
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            if (out) std::fwrite(buffer, 1, static_cast<size_t>(n), out);
        if (out) std::fclose(out);
    });
    host.join();
    HXFinishWriting(recorder);
    const bool called = log.WaitFor(1, std::chrono::seconds(60));
    drain.join();
    ::close(reader);
    run.completed = called && log.hadPath();
    run.decoded = test::FrameEntries(copy, "v:0").size();
    return run;
}

class WarmUpRoom : public ::testing::TestWithParam<Kind> {};

TEST_P(WarmUpRoom, AHostAtItsFrameRateIsTakenFurtherWhileTheEncoderCannotTake) {
    test::ScratchDir dir;
    const HeldRun ahead = RecordWithHeldOutput(GetParam(), false, dir);
    const HeldRun paced = RecordWithHeldOutput(GetParam(), true, dir);
    // The warm-up's extra places are eight pictures at this size.
    EXPECT_GE(paced.taken, ahead.taken + 6) << "paced " << paced.taken << " frames, ahead " << ahead.taken;
    EXPECT_LT(paced.taken, kFrames) << "the output never held the recording";
    for (const HeldRun& run : {ahead, paced}) {
        EXPECT_TRUE(run.completed);
        EXPECT_EQ(run.decoded, size_t{kFrames});
    }
}

INSTANTIATE_TEST_SUITE_P(Mp4Kinds, WarmUpRoom, ::testing::Values(Kind::Mp4, Kind::Hevc),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace hx::robust
