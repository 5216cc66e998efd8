// An encoder takes its first pictures slowly (it faults in its memory and
// starts its threads), and a host that renders at its frame rate must not
// wait for that. Here the output stands for the slow start: a pipe whose
// reader takes nothing until the host has committed its first 1.5 s of
// frames, at full speed. Those commits all return while the output is held
// (long before the library's 10 s bound on a stalled output would let them
// go); once the reader reads, the recording completes with every frame.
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
constexpr float kRate = 30.0f;
// The first second and a half at the declared rate.
constexpr int kFrames = 45;
// Far inside the 10 s after which a stalled output fails the recording, and
// far beyond what 45 small commits take when nothing holds them.
constexpr auto kAllowed = std::chrono::seconds(5);

class WarmUpRoom : public ::testing::TestWithParam<Kind> {};

TEST_P(WarmUpRoom, TheFirstFramesAreTakenWhileTheOutputIsHeld) {
    const Kind kind = GetParam();
    test::ScratchDir dir;
    const std::string fifo = dir.File(std::string("held") + Extension(kind));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = kRate;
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
    ASSERT_NE(recorder, nullptr);
    std::thread host([&] {
        for (int i = 0; i < kFrames; ++i) {
            HXCommitFrame(recorder, frames[static_cast<size_t>(i) % frames.size()].data(),
                          static_cast<int64_t>(i) * 1000000000 / 30);
            ++committed;
        }
    });
    const Clock::time_point end = Clock::now() + kAllowed;
    while (committed < kFrames && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int taken = committed;

    // The reader reads now, into a file ffprobe can check.
    const std::string copy = dir.File(std::string("copy") + Extension(kind));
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
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
    drain.join();
    ::close(reader);

    EXPECT_EQ(taken, kFrames) << "the host was held after " << taken << " frames while the output took nothing";
    EXPECT_TRUE(log.hadPath());
    EXPECT_EQ(test::FrameEntries(copy, "v:0").size(), size_t{kFrames});
}

INSTANTIATE_TEST_SUITE_P(Mp4Kinds, WarmUpRoom, ::testing::Values(Kind::Mp4, Kind::Hevc),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace hx::robust
