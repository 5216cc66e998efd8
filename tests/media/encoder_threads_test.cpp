// The encoders' threads: how many each takes for its size, processors and
// the recordings beside it, and that they stay on the processors the
// process was given.
#include <sched.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "media/encoder_threads.h"
#include "media_test_support.h"
#include "process_threads.h"

namespace hx::media::test {
namespace {

struct ThreadsCase {
    const char* name;
    VideoCodec codec;
    int width, height;
    unsigned cpus, recordings;
    EncoderThreads expected;  // sync_lookahead and pool as the rule sets them
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

constexpr VideoCodec kH264 = VideoCodec::H264;
constexpr VideoCodec kHevc = VideoCodec::Hevc;

// F, L, S, P: frame threads, lookahead threads, sync-lookahead, pool.
const ThreadsCase kThreadsCases[] = {
    {"H264OneCpu", kH264, 1920, 1080, 1, 1, {1, 1, -1, 1}},
    {"H264TwoCpusThreeFrameThreads", kH264, 1920, 1080, 2, 1, {3, 3, -1, 1}},
    {"H264FourCpus1080pStaysInItsMemory", kH264, 1920, 1080, 4, 1, {4, 3, 1, 1}},
    {"H264AllCpus1080pStaysInItsMemory", kH264, 1920, 1080, 15, 1, {4, 3, 1, 1}},
    {"H264AllCpus720p", kH264, 1280, 720, 15, 1, {6, 3, -1, 1}},
    {"H264AllCpus2160p", kH264, 3840, 2160, 15, 1, {3, 3, -1, 1}},
    {"H264OddSizeJustOver720p", kH264, 1281, 721, 15, 1, {4, 3, 1, 1}},
    {"H264FourRecordingsShareFifteen1080p", kH264, 1920, 1080, 15, 4, {4, 3, 1, 1}},
    {"H264FourRecordingsShareFifteen720p", kH264, 1280, 720, 15, 4, {5, 3, -1, 1}},
    {"H264FourRecordingsShareEight", kH264, 1920, 1080, 8, 4, {3, 3, -1, 1}},
    {"H264SixteenRecordingsOneThreadEach", kH264, 1920, 1080, 15, 16, {1, 1, -1, 1}},
    {"H264MoreRecordingsThanCpus", kH264, 1280, 720, 2, 40, {1, 1, -1, 1}},
    {"HevcOneCpu", kHevc, 1920, 1080, 1, 1, {1, 1, -1, 1}},
    {"HevcTwoCpus", kHevc, 1920, 1080, 2, 1, {2, 1, -1, 2}},
    {"HevcAllCpus", kHevc, 1920, 1080, 15, 1, {2, 1, -1, 15}},
    {"HevcFourRecordingsShareFifteen", kHevc, 1920, 1080, 15, 4, {2, 1, -1, 7}},
    {"HevcSixteenRecordings", kHevc, 1920, 1080, 15, 16, {1, 1, -1, 1}},
    {"HevcTinyPictureOnOneFrameThread", kHevc, 16, 10, 15, 1, {1, 1, -1, 15}},
};


class EncoderThreadRule : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(EncoderThreadRule, ChoosesTheMeasuredThreads) {
    const ThreadsCase& c = GetParam();
    const EncoderThreads t = ChooseEncoderThreads(c.codec, c.width, c.height, c.cpus, c.recordings);
    EXPECT_EQ(t.frame_threads, c.expected.frame_threads);
    EXPECT_EQ(t.lookahead_threads, c.expected.lookahead_threads);
    EXPECT_EQ(t.sync_lookahead, c.expected.sync_lookahead);
    EXPECT_EQ(t.pool, c.expected.pool);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderThreadRule, ::testing::ValuesIn(kThreadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the inputs, the threads stay within what the processors and
// recordings allow, and never fall to zero.
TEST(EncoderThreadRule, StaysWithinItsShareForAnyInput) {
    for (VideoCodec codec : {kH264, kHevc}) {
        for (int side : {2, 64, 1280, 1920, 3840, 8192}) {
            for (unsigned cpus : {0u, 1u, 2u, 3u, 8u, 15u, 64u, 1024u}) {
                for (unsigned recordings : {0u, 1u, 2u, 7u, 16u, 1000u}) {
                    const EncoderThreads t = ChooseEncoderThreads(codec, side, side * 9 / 16, cpus, recordings);
                    SCOPED_TRACE(std::to_string(side) + " " + std::to_string(cpus) + " cpus " +
                                 std::to_string(recordings) + " recordings");
                    EXPECT_GE(t.frame_threads, 1);
                    EXPECT_GE(t.lookahead_threads, 1);
                    EXPECT_GE(t.pool, 1);
                    EXPECT_LE(t.frame_threads, 16);
                    EXPECT_LE(t.pool, static_cast<int>(std::max(cpus, 1u)));
                    if (std::max(cpus, 1u) < std::max(recordings, 1u)) {
                        EXPECT_EQ(t.frame_threads, 1);
                        EXPECT_EQ(t.pool, 1);
                    }
                }
            }
        }
    }
}

// libx265 moves its workers onto every processor of their NUMA node: an HEVC
// recording opened on a thread held to two processors must leave every
// thread it starts on those two.
TEST(EncoderThreadMask, HevcThreadsStayOnTheOpeningThreadsProcessors) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "needs three processors to leave two of them out";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;

    const std::string path = TempPath("hevc_in_mask.mp4");
    std::string failures;
    unsigned counted = 0;
    size_t started = 0;
    std::thread host([&] {
        if (sched_setaffinity(0, sizeof two, &two) != 0) {
            failures = "cannot set the host thread's mask";
            return;
        }
        counted = AllowedProcessorCount();
        const std::set<pid_t> before = hx::test::ProcessThreads();
        WriterSetup s;
        s.path = path;
        s.hevc = true;
        s.width = 320;
        s.height = 240;
        auto cb = NewCallback();
        Writer w;
        if (OpenWriter(s, cb.get(), &w) != S_OK) {
            failures = "writer did not open";
            return;
        }
        const std::vector<uint8_t> picture = PatternFrame(s.width, s.height);
        for (int i = 0; i < 12; ++i) WriteFrame(w, picture, s.width, s.height, i * 333333LL);
        for (pid_t tid : hx::test::ProcessThreads()) {
            if (before.count(tid)) continue;
            ++started;
            cpu_set_t now;
            if (sched_getaffinity(tid, sizeof now, &now) != 0) continue;  // gone
            cpu_set_t both;
            CPU_AND(&both, &now, &two);
            if (!CPU_EQUAL(&both, &now))
                failures += "thread " + std::to_string(tid) + " may run on " + std::to_string(CPU_COUNT(&now)) +
                            " processors; ";
        }
        w.sink->Finalize();
        if (!cb->WaitForFinalize() || cb->status() != S_OK) failures += "recording did not finish";
    });
    host.join();
    EXPECT_EQ(counted, 2u);
    EXPECT_GT(started, 2u) << "the writer and libx265 start threads of their own";
    EXPECT_EQ(failures, "");
    Probe p = ProbeFile(path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.Frames("video").size(), 12u);
}

}  // namespace
}  // namespace hx::media::test
