// A pipe whose reader opens it and then stops reading, without closing: the
// recording fails within the library's bound on a stalled output (10 s
// without progress), HXCommitFrame and HXFinishWriting return, and the
// callback reports NULL. Were the host held for good, the test lets it go
// after 40 s by reading the pipe after all, and fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "captured_stderr.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 240, kFrames = 150;
// The bound the header states, and room for the encoders' own time.
constexpr auto kStall = std::chrono::seconds(10);
constexpr auto kLimit = kStall + std::chrono::seconds(12);

class StalledReader : public ::testing::TestWithParam<Kind> {};

TEST_P(StalledReader, FailsTheRecordingWithinTheBound) {
    const Kind kind = GetParam();
    test::ScratchDir dir;
    const std::string fifo = dir.File(std::string("stalled") + Extension(kind));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened, and never read while the recording runs.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = kind == Kind::Gif ? 0.1f : 30.0f;
    args.bitrate = 20000000;
    args.sampleRate = 0;
    // Noise: every frame is many kB in any format, so the pipe fills early.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
    for (auto& frame : frames)
        for (auto& byte : frame) byte = static_cast<uint8_t>(random());

    CapturedStderr captured(dir.File("stderr.txt"));
    CallbackLog log;
    std::atomic<bool> host_done{false};
    Clock::duration longest_call{};
    const Clock::time_point start = Clock::now();
    std::thread host([&] {
        RecorderHandle r = Create(kind, args, fifo, CallbackLog::Callback, &log);
        for (int i = 0; r && i < kFrames; ++i) {
            const Clock::time_point before = Clock::now();
            HXCommitFrame(r, frames[static_cast<size_t>(i) % frames.size()].data(), i * 33333333LL);
            longest_call = std::max(longest_call, Clock::now() - before);
        }
        const Clock::time_point before = Clock::now();
        HXFinishWriting(r);
        longest_call = std::max(longest_call, Clock::now() - before);
        host_done = true;
    });

    const bool reported = log.WaitFor(1, std::chrono::seconds(40));
    const auto took = Clock::now() - start;
    if (!reported) {
        ADD_FAILURE() << "no callback 40 s after the reader stalled";
        // Read after all, so that the recording ends and the test with it.
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        std::thread drain([reader] {
            char buffer[65536];
            while (::read(reader, buffer, sizeof buffer) > 0) {
            }
        });
        log.WaitFor(1, std::chrono::seconds(60));
        host.join();
        drain.join();
    } else {
        host.join();
    }
    ::close(reader);
    const std::string report = captured.Stop();
    EXPECT_NE(report.find("'" + fifo + "': writing failed: the output took nothing for 10 s"), std::string::npos)
        << report;
    EXPECT_TRUE(host_done);
    EXPECT_FALSE(log.hadPath());
    EXPECT_LT(took, kLimit) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    EXPECT_LT(longest_call, kLimit)
        << "a call held the host " << std::chrono::duration_cast<std::chrono::seconds>(longest_call).count() << " s";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StalledReader, ::testing::Values(Kind::Mp4, Kind::Hevc, Kind::Gif),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

}  // namespace
}  // namespace hx::robust
