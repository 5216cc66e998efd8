// Memory that recordings used goes back to the system once the last one has
// called back, without the host asking: resident memory (from
// /proc/self/statm) two seconds after the callback is within 32 MB of what it
// was before the first recording, and a hundred HEVC recordings in a row add
// at most 64 MB. Each test runs in a process of its own (ctest starts one per
// test), so "before" means before this process recorded anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr long kMB = 1024 * 1024;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Commits frames with their sound to every recorder at once and returns the
// most resident memory seen meanwhile.
long Record(const std::vector<RecorderHandle>& recorders, int width, int height, int frames) {
    long peak = ResidentBytes();
    std::vector<float> sound(1600 * 2, 0.1f);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> picture = PatternFrame(width, height, i);
        const int64_t time = int64_t{i} * 33333333;
        for (RecorderHandle r : recorders) {
            HXCommitFrame(r, picture.data(), time);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), time);
        }
        peak = std::max(peak, ResidentBytes());
    }
    return peak;
}

// Watches resident memory for 2 s after the last callback, every 50 ms (the
// last recording gives its memory back on its own thread just after calling
// back), and expects it within bound of before by then. A figure of peak at
// least peakRise above before shows that there was memory to give back.
void ExpectSettledWithin(long bound, long before, long peak, long peakRise) {
    const auto start = std::chrono::steady_clock::now();
    double secondsToBound = -1, seconds = 0;
    long settled = 0;
    for (; seconds < 2.0; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        settled = ResidentBytes();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (secondsToBound < 0 && settled - before <= bound) secondsToBound = seconds;
    }
    std::printf("resident: %ld MB before, %ld MB at the peak, %ld MB 2 s after the last callback "
                "(within %ld MB of before after %.2f s)\n",
                before / kMB, peak / kMB, settled / kMB, bound / kMB, secondsToBound);
    EXPECT_GE(peak - before, peakRise);
    EXPECT_LE(settled - before, bound);
}

CreateArgs Sized(int width, int height) {
    CreateArgs args;
    args.width = width;
    args.height = height;
    return args;
}

TEST(MemoryReturn, TwoFullHdRecordingsAtOnce) {
    test::ScratchDir dir;
    Watchdog watchdog("two 1080p recordings", std::chrono::seconds(240));
    const long before = ResidentBytes();
    const CreateArgs args = Sized(1920, 1080);
    CallbackLog h264, hevc;
    RecorderHandle a = Create(Kind::Mp4, args, dir.File("a.mp4"), &CallbackLog::Callback, &h264);
    RecorderHandle b = Create(Kind::Hevc, args, dir.File("b.mp4"), &CallbackLog::Callback, &hevc);
    ASSERT_TRUE(a && b);
    const long peak = Record({a, b}, args.width, args.height, 60);
    HXFinishWriting(a);
    HXFinishWriting(b);
    ASSERT_TRUE(h264.WaitFor(1, std::chrono::seconds(120)) && hevc.WaitFor(1, std::chrono::seconds(120)));
    ASSERT_TRUE(h264.hadPath() && hevc.hadPath());

    ExpectSettledWithin(32 * kMB, before, peak, 128 * kMB);
}

TEST(MemoryReturn, UltraHdGif) {
    test::ScratchDir dir;
    Watchdog watchdog("a 2160p GIF", std::chrono::seconds(240));
    const long before = ResidentBytes();
    CreateArgs args = Sized(3840, 2160);
    args.rate = 0.1f;
    CallbackLog log;
    RecorderHandle r = Create(Kind::Gif, args, dir.File("a.gif"), &CallbackLog::Callback, &log);
    ASSERT_NE(r, nullptr);
    const long peak = Record({r}, args.width, args.height, 3);
    HXFinishWriting(r);
    ASSERT_EQ(log.count(), 1);
    ASSERT_TRUE(log.hadPath());
    ExpectSettledWithin(32 * kMB, before, peak, 64 * kMB);
}

TEST(MemoryReturn, HundredHevcRecordingsInARow) {
    test::ScratchDir dir;
    Watchdog watchdog("100 HEVC recordings", std::chrono::seconds(600));
    const long before = ResidentBytes();
    const CreateArgs args = Sized(320, 240);
    long most = before;
    for (int i = 0; i < 100; ++i) {
        CallbackLog log;
        RecorderHandle r = Create(Kind::Hevc, args, dir.File("r.mp4"), &CallbackLog::Callback, &log);
        ASSERT_NE(r, nullptr);
        Record({r}, args.width, args.height, 10);
        HXFinishWriting(r);
        ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
        ASSERT_TRUE(log.hadPath()) << "recording " << i;
        most = std::max(most, ResidentBytes());
    }
    // The peak here is the most seen at a callback, before the memory of
    // that recording went back.
    ExpectSettledWithin(64 * kMB, before, most, 0);
}

}  // namespace
}  // namespace hx::robust
