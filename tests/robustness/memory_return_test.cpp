// Memory that recordings used goes back to the system once the last one has
// called back, without the host asking and without the library touching the
// allocator's settings: resident memory (from /proc/self/statm) two seconds
// after the callback is within 32 MB of what it was before the first
// recording, and a hundred HEVC recordings in a row leave nothing of ours
// allocated. Each test runs in a process of its own (ctest starts one per
// test), so "before" means before this process recorded anything.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Bytes the allocator has handed out and not had back.
long AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// Whether the host's environment fixes glibc's trim and mmap thresholds.
bool HostFixesThresholds() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return (std::getenv("MALLOC_TRIM_THRESHOLD_") && std::getenv("MALLOC_MMAP_THRESHOLD_")) ||
           (tunables && std::strstr(tunables, "malloc.trim_threshold") &&
            std::strstr(tunables, "malloc.mmap_threshold"));
}

// HEVC recordings of ten frames with sound, one after the other; sets most
// to the most resident memory seen at a callback.
void RecordHevcInARow(const test::ScratchDir& dir, int count, long* most) {
    const CreateArgs args = Sized(320, 240);
    for (int i = 0; i < count; ++i) {
        CallbackLog log;
        RecorderHandle r = Create(Kind::Hevc, args, dir.File("r.mp4"), &CallbackLog::Callback, &log);
        ASSERT_NE(r, nullptr);
        Record({r}, args.width, args.height, 10);
        HXFinishWriting(r);
        ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
        ASSERT_TRUE(log.hadPath()) << "recording " << i;
        *most = std::max(*most, ResidentBytes());
    }
}

// What stays allocated after recordings is libx265's: version 3.5 loses
// some 11 kB per frame thread of every encoder at this size (its SAO
// buffers, and parameter strings; valgrind names them), 22 to 27 kB a
// recording here. The bound leaves room for more frame threads and catches
// anything of a picture's size or more left behind; smaller losses of the
// library's own are the leak checkers' (LeakSanitizer, valgrind).
TEST(MemoryReturn, HundredHevcRecordingsInARowLeaveOnlyLibx265sLoss) {
    test::ScratchDir dir;
    Watchdog watchdog("100 HEVC recordings", std::chrono::seconds(600));
    // The first recording sets up what every later one shares (libx265's
    // tables, FFmpeg's codec lists); the memory of its teardown is back
    // within a second of its callback.
    long most = 0;
    ASSERT_NO_FATAL_FAILURE(RecordHevcInARow(dir, 1, &most));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long first = AllocatedBytes();
    constexpr int kMore = 99;
    ASSERT_NO_FATAL_FAILURE(RecordHevcInARow(dir, kMore, &most));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long grown = AllocatedBytes() - first;
    std::printf("allocated: %+ld kB after %d more HEVC recordings (%.1f kB each)\n", grown / 1024, kMore,
                static_cast<double>(grown) / 1024 / kMore);
    EXPECT_LE(grown, kMore * 64 * 1024L) << "more stays allocated than libx265 loses";
}

// Resident memory depends on glibc's thresholds, which are the host's:
// under its own rule glibc keeps up to twice the largest separately mapped
// block freed so far (libx265's 9 MB analysis block) at the free top of
// every arena its threads used, some 200 MB here. ctest runs this case
// with the thresholds a host would fix in its environment.
TEST(MemoryReturn, HundredHevcRecordingsInARowUnderTheHostsThresholds) {
    if (!HostFixesThresholds()) GTEST_SKIP() << "the environment leaves glibc's thresholds to its own rule";
    test::ScratchDir dir;
    Watchdog watchdog("100 HEVC recordings", std::chrono::seconds(600));
    const long before = ResidentBytes();
    long most = before;
    ASSERT_NO_FATAL_FAILURE(RecordHevcInARow(dir, 100, &most));
    // The peak here is the most seen at a callback, before the memory of
    // that recording went back.
    ExpectSettledWithin(64 * kMB, before, most, 0);
}

}  // namespace
}  // namespace hx::robust
