// The encoders' threads: how many each takes for its size, processors and
// the recordings beside it, and that they stay on the processors the
// process was given.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "media/encoder_threads.h"
#include "media_test_support.h"
#include "process_threads.h"

namespace hx::media::test {
namespace {

constexpr VideoCodec kH264 = VideoCodec::H264;
constexpr VideoCodec kHevc = VideoCodec::Hevc;

// The inputs the rule is checked over: picture sides (16:9), processors and
// recordings open at once, up to far more than a machine has.
constexpr int kSides[] = {16, 256, 640, 1280, 1281, 1920, 2560, 3840, 8192};
constexpr unsigned kCpus[] = {1, 2, 3, 4, 6, 8, 15, 16, 32, 64, 1024};
constexpr unsigned kRecordings[] = {1, 2, 3, 4, 7, 16, 40, 1000};

EncoderThreads Choose(VideoCodec codec, int side, unsigned cpus, unsigned recordings) {
    return ChooseEncoderThreads(codec, side, side * 9 / 16, cpus, recordings);
}

std::string Where(VideoCodec codec, int side, unsigned cpus, unsigned recordings) {
    return std::string(codec == kH264 ? "H.264 " : "HEVC ") + std::to_string(side) + "x" +
           std::to_string(side * 9 / 16) + ", " + std::to_string(cpus) + " cpus, " + std::to_string(recordings) +
           " recordings";
}

// More processors never give a recording fewer threads, and more recordings
// beside it never give it more: a host that adds either never sees the
// encoders turn the wrong way.
TEST(EncoderThreadRule, ThreadsFollowTheProcessorsAndTheRecordingsTheyAreShared) {
    for (VideoCodec codec : {kH264, kHevc})
        for (int side : kSides)
            for (size_t c = 0; c < std::size(kCpus); ++c)
                for (size_t r = 0; r < std::size(kRecordings); ++r) {
                    SCOPED_TRACE(Where(codec, side, kCpus[c], kRecordings[r]));
                    const EncoderThreads t = Choose(codec, side, kCpus[c], kRecordings[r]);
                    if (c + 1 < std::size(kCpus)) {
                        const EncoderThreads more = Choose(codec, side, kCpus[c + 1], kRecordings[r]);
                        EXPECT_GE(more.frame_threads, t.frame_threads);
                        EXPECT_GE(more.lookahead_threads, t.lookahead_threads);
                        EXPECT_GE(more.pool, t.pool);
                    }
                    if (r + 1 < std::size(kRecordings)) {
                        const EncoderThreads fewer = Choose(codec, side, kCpus[c], kRecordings[r + 1]);
                        EXPECT_LE(fewer.frame_threads, t.frame_threads);
                        EXPECT_LE(fewer.lookahead_threads, t.lookahead_threads);
                        EXPECT_LE(fewer.pool, t.pool);
                    }
                }
}

// The recordings open at once share the processors: x264's frame threads
// wait on each other, so together they may run half again as many threads
// as there are processors, libx265's pool workers twice as many; never
// fewer than one each. A recording with processors of its own keeps them
// busy: at least one frame thread a processor of its share, up to the most
// its picture size allows (below), and as many pool workers.
TEST(EncoderThreadRule, RecordingsTogetherKeepTheirShareBusyWithoutOvercommitting) {
    for (int side : kSides)
        for (unsigned cpus : kCpus)
            for (unsigned recordings : kRecordings) {
                SCOPED_TRACE(Where(kH264, side, cpus, recordings));
                const double share = static_cast<double>(cpus) / recordings;
                const EncoderThreads h264 = Choose(kH264, side, cpus, recordings);
                EXPECT_LE(static_cast<double>(h264.frame_threads) * recordings, std::max(1.5 * cpus, 1.0 * recordings));
                const EncoderThreads biggest = Choose(kH264, side, 1u << 20, 1);
                EXPECT_GE(h264.frame_threads, std::min(static_cast<int>(share), biggest.frame_threads));
                const EncoderThreads hevc = Choose(kHevc, side, cpus, recordings);
                EXPECT_LE(static_cast<double>(hevc.pool) * recordings, std::max(2.0 * cpus, 1.0 * recordings));
                EXPECT_LE(hevc.pool, static_cast<int>(cpus));
                EXPECT_GE(hevc.pool, static_cast<int>(share));
            }
}

// Every x264 frame thread holds pictures of its own (about 22 MB at 1080p,
// 80 MB at 2160p): larger pictures never take more of them, at most six up
// to 720p, four up to 1080p and three above, however many processors there
// are. The threaded lookahead buffers one picture only where the frame
// threads already hold that many (four or more, above 720p). Its threads
// hold no pictures: one a frame thread up to three, and more, up to four,
// only above 720p and only from processors of the share the frame threads
// leave idle (a third of them). libx265's frame threads
// hold about 26 MB each at 1080p and a third gains nothing: at most two,
// and one for pictures of a few blocks, which libx265 can deadlock
// flushing with frame threads in parallel.
TEST(EncoderThreadRule, PictureMemoryBoundsTheFrameThreads) {
    for (unsigned cpus : kCpus)
        for (unsigned recordings : kRecordings) {
            int previous = 1 << 30;
            for (int side : kSides) {
                SCOPED_TRACE(Where(kH264, side, cpus, recordings));
                const double samples = static_cast<double>(side) * (side * 9 / 16);
                const EncoderThreads t = Choose(kH264, side, cpus, recordings);
                EXPECT_LE(t.frame_threads, previous);
                previous = t.frame_threads;
                EXPECT_LE(t.frame_threads, samples <= 1280.0 * 720 ? 6 : samples <= 1920.0 * 1088 ? 4 : 3);
                EXPECT_GE(t.lookahead_threads, 1);
                EXPECT_LE(t.lookahead_threads, 4);
                if (samples <= 1280.0 * 720) {
                    EXPECT_LE(t.lookahead_threads, std::min(t.frame_threads, 3));
                } else {
                    EXPECT_LE(t.lookahead_threads,
                              std::max(std::min(t.frame_threads, 3), static_cast<int>(cpus / recordings / 3)));
                }
                EXPECT_TRUE(t.sync_lookahead == -1 || t.sync_lookahead == 1) << t.sync_lookahead;
                if (t.sync_lookahead == 1) {
                    EXPECT_GE(t.frame_threads, 4);
                    EXPECT_GT(samples, 1280.0 * 720);
                }
                const EncoderThreads hevc = Choose(kHevc, side, cpus, recordings);
                EXPECT_LE(hevc.frame_threads, 2);
                EXPECT_LE(hevc.frame_threads, hevc.pool);
                if (samples < 256.0 * 144) {
                    EXPECT_EQ(hevc.frame_threads, 1);
                }
            }
        }
}

// Once a large picture's frame threads have reached what their pictures
// may cost, a recording with more processors to itself still puts them to
// work, without holding more pictures: on 16 processors or more it starts
// more H.264 threads than on 4, with the same frame threads.
TEST(EncoderThreadRule, SpareProcessorsWorkWithoutMorePictures) {
    for (int side : {1281, 1920, 2560, 3840, 8192})
        for (unsigned cpus : {16u, 32u, 64u, 1024u}) {
            SCOPED_TRACE(Where(kH264, side, cpus, 1));
            const EncoderThreads four = Choose(kH264, side, 4, 1);
            const EncoderThreads many = Choose(kH264, side, cpus, 1);
            EXPECT_EQ(many.frame_threads, four.frame_threads);
            EXPECT_GT(many.frame_threads + many.lookahead_threads, four.frame_threads + four.lookahead_threads);
        }
}

// The threads an encoder opens with are those of the processors the
// creating thread may run on, which its threads inherit, not the machine's:
// a host that keeps its recording thread to one processor gets encoders
// that do not contend for more.
TEST(EncoderThreadRule, CountsTheProcessorsOfTheCreatingThread) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors to leave one out";
    EncoderThreads h264, hevc;
    unsigned counted = 0;
    std::thread host([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        counted = AllowedProcessorCount();
        h264 = EncoderThreadsForNextOpen(kH264, 1280, 720);
        hevc = EncoderThreadsForNextOpen(kHevc, 1280, 720);
    });
    host.join();
    ASSERT_EQ(counted, 1u);
    EXPECT_EQ(h264.frame_threads, 1);
    EXPECT_EQ(h264.lookahead_threads, 1);
    EXPECT_EQ(hevc.pool, 1);
    EXPECT_EQ(hevc.frame_threads, 1);
}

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
