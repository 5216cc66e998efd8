// A recording that has failed before its first frame (a size its format
// cannot hold, a file that cannot be created) never reads another pixel:
// every frame comes from memory that cannot be read, and the recording still
// ends in exactly one null path at finish.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <ostream>
#include <sstream>
#include <string>

#include "forked_child.h"
#include "process_threads.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

struct UnreadCase {
    const char* name;
    Kind kind;
    int width;
    int height;
    bool missingDirectory;  // the path names a folder that does not exist
};

constexpr UnreadCase kCases[] = {
    {"MP4WiderThan8192", Kind::Mp4, 8194, 2, false},
    {"MP4Of16384Squared", Kind::Mp4, 16384, 16384, false},
    {"HEVCOf16384Squared", Kind::Hevc, 16384, 16384, false},
    {"GIFWiderThan65535", Kind::Gif, 70000, 16, false},
    {"MP4WithoutItsFolder", Kind::Mp4, 640, 480, true},
    {"HEVCWithoutItsFolder", Kind::Hevc, 640, 480, true},
    {"GIFWithoutItsFolder", Kind::Gif, 640, 480, true},
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class UnreadFrames : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadFrames, FailedRecordingReadsNoFrameAndReportsOneNullPath) {
    const UnreadCase& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string(c.missingDirectory ? "missing/" : "") + "out" + Extension(c.kind));
    const size_t bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4;
    // Only address space: a read of any byte ends the child.
    void* unreadable = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);

    const ChildOutcome child = RunInChild(
        [&](int fd) {
            const int threadsBefore = hx::test::ThreadsBeforeRecording();
            CallbackLog log;
            CreateArgs args;
            args.width = c.width;
            args.height = c.height;
            args.rate = c.kind == Kind::Gif ? 0.04f : 30.0f;
            RecorderHandle recorder = Create(c.kind, args, path, &CallbackLog::Callback, &log);
            for (int i = 0; i < 30; ++i)
                HXCommitFrame(recorder, static_cast<const uint8_t*>(unreadable), int64_t{i} * 33333333);
            HXFinishWriting(recorder);
            log.WaitFor(1, std::chrono::seconds(30));
            // A callback too many could only come from a thread of the
            // recording: once they have all ended, the count is final.
            const bool threadsEnded =
                hx::test::ThreadsSettledTo(threadsBefore, std::chrono::seconds(30)) <= threadsBefore;
            std::ostringstream report;
            report << (recorder != nullptr) << ' ' << threadsEnded << ' ' << log.count() << ' ' << log.hadPath();
            Report(fd, report.str());
            return 0;
        },
        std::chrono::seconds(120));
    munmap(unreadable, bytes);

    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.Describe();
    std::istringstream report(child.report);
    bool handle = false, threadsEnded = false, hadPath = true;
    int calls = -1;
    ASSERT_TRUE(report >> handle >> threadsEnded >> calls >> hadPath);
    EXPECT_TRUE(handle);
    EXPECT_TRUE(threadsEnded) << "threads of the recording still run";
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(hadPath);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnreadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::robust
