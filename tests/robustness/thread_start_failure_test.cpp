// Recordings in a process that can start no more threads, from before the
// recorder is created or from just after: a recording whose own threads
// cannot start encodes on the caller's thread instead, each kind alike, and
// ends in exactly one callback with a complete file; where the encoders
// themselves cannot start, the one callback has a NULL path. Nothing is
// left allocated. Each run is a forked child of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forked_child.h"
#include "robustness_support.h"
#include "test_files.h"
#include "thread_refusal.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace hx::robust {
namespace {

constexpr int kFrames = 6;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int64_t kFrameNs = 33333333;

struct Refusal {
    Kind kind;
    bool beforeCreate;  // else once the recorder is created, before its first frame
    bool records;       // a complete file, or else a NULL path
};

std::string Name(const Refusal& r) {
    return std::string(KindName(r.kind)) + (r.beforeCreate ? "_BeforeCreate" : "_AfterCreate");
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << Name(r); }

struct RunReport {
    bool refused = false;  // the filter took
    bool handle = false;
    int calls = 0;
    bool hadPath = false;
    int leaks = 0;
};

int Record(const Refusal& c, const std::string& path, int reportFd) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(PatternFrame(kWidth, kHeight, i));
    const std::vector<float> sound(3200, 0.25f);
    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = c.kind == Kind::Gif ? 0.04f : 30.0f;
    CallbackLog log;
    RunReport run;
    run.refused = !c.beforeCreate || RefuseNewThreads();
    RecorderHandle recorder = Create(c.kind, args, path, &CallbackLog::Callback, &log);
    if (!c.beforeCreate) run.refused = RefuseNewThreads();
    run.handle = recorder != nullptr;
    if (recorder) {
        CommitAndFinish(recorder, frames, sound, kFrameNs);
        log.WaitFor(1, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second callback would show here
    }
    run.calls = log.count();
    run.hadPath = log.hadPath();
    run.leaks = __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() : 0;
    std::ostringstream out;
    out << run.refused << ' ' << run.handle << ' ' << run.calls << ' ' << run.hadPath << ' ' << run.leaks;
    Report(reportFd, out.str());
    return 0;
}

class ThreadStartFailure : public ::testing::TestWithParam<Refusal> {};

TEST_P(ThreadStartFailure, RecordsOnTheCallersThreadOrFailsOnce) {
    const Refusal& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("refused") + Extension(c.kind));
    const ChildOutcome child = RunInChild([&](int fd) { return Record(c, path, fd); }, std::chrono::seconds(90));
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "the host died: " << child.Describe();
    RunReport r;
    std::istringstream in(child.report);
    in >> r.refused >> r.handle >> r.calls >> r.hadPath >> r.leaks;
    ASSERT_FALSE(in.fail()) << "no report: " << child.report;
    ASSERT_TRUE(r.refused) << "the kernel did not take the filter";
    ASSERT_TRUE(r.handle);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.leaks, 0) << "LeakSanitizer found leaks";
    EXPECT_EQ(r.hadPath, c.records);
    if (r.hadPath) {
        EXPECT_EQ(WhyIncomplete(c.kind, path, kFrames, c.kind != Kind::Gif), "");
    }
}

INSTANTIATE_TEST_SUITE_P(EachKind, ThreadStartFailure,
                         ::testing::Values(Refusal{Kind::Gif, true, true}, Refusal{Kind::Gif, false, true},
                                           Refusal{Kind::Mp4, true, false}, Refusal{Kind::Mp4, false, true},
                                           Refusal{Kind::Hevc, true, false}, Refusal{Kind::Hevc, false, true}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return Name(info.param); });

}  // namespace
}  // namespace hx::robust
