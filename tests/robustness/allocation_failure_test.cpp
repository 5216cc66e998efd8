// A short recording of each kind with one allocation failing, for every
// allocation it makes in turn (counted in a run where none fails): once
// through operator new (libx265's own are left alone, see Record), once
// through the memory the library takes itself, with malloc and mmap (its
// frame buffers, pooled or not, and its mapped pictures). Each run
// ends without a crash or a hang in exactly one callback, or in a null
// handle and none; a reported path is a complete file; the library's
// threads and files are gone afterwards and, under LeakSanitizer, nothing
// is left allocated. Each run is a forked child of its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "failing_allocator.h"
#include "failing_library_memory.h"
#include "forked_child.h"
#include "robustness_support.h"
#include "test_files.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace hx::robust {
namespace {

constexpr int kFrames = 5;
constexpr int kWidth = 160;
constexpr int kHeight = 120;  // frames large enough for the buffer pool
constexpr int64_t kFrameNs = 33333333;
// Runs of one kind are split among this many tests, which CTest runs side
// by side.
constexpr int kShards = 6;

// Which allocations a sweep fails.
enum class Failing {
    kOperatorNew,    // every form of operator new, from any code of the recording
    kLibraryMemory,  // malloc and mmap called by the library itself
};

// Takes the end of a recording without allocating: the callback runs while
// allocations are being failed.
class EndLog {
public:
    static void Callback(void* context, const char* path) {
        auto* self = static_cast<EndLog*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->calls_;
        self->hadPath_ = path != nullptr;
        self->arrived_.notify_all();
    }
    bool WaitForOne(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return calls_ > 0; });
    }
    int calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool hadPath() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hadPath_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int calls_ = 0;
    bool hadPath_ = false;
};

int CountEntries(const char* directory) {
    DIR* d = ::opendir(directory);
    if (!d) return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(d))
        if (entry->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What one run saw, as the child reports it.
struct RunReport {
    bool handle = false;
    int calls = 0;
    bool hadPath = false;
    bool failed = false;  // the chosen allocation was reached
    bool threadsEnded = false;
    int fdsBefore = 0;
    int fdsAfter = 0;
    int leaks = 0;
    long allocations = 0;
};

std::string Encode(const RunReport& r) {
    std::ostringstream out;
    out << r.handle << ' ' << r.calls << ' ' << r.hadPath << ' ' << r.failed << ' ' << r.threadsEnded << ' '
        << r.fdsBefore << ' ' << r.fdsAfter << ' ' << r.leaks << ' ' << r.allocations;
    return out.str();
}

bool Decode(const std::string& text, RunReport* r) {
    std::istringstream in(text);
    in >> r->handle >> r->calls >> r->hadPath >> r->failed >> r->threadsEnded >> r->fdsBefore >> r->fdsAfter >>
        r->leaks >> r->allocations;
    return !in.fail();
}

// The child's side: the recording with allocation failAt of the kind
// chosen failing (0: none).
int Record(Kind kind, Failing failing, long failAt, const std::string& path, int reportFd) {
    RunReport run;
    const int threadsBefore = CountEntries("/proc/self/task");
    run.fdsBefore = CountEntries("/proc/self/fd");
    // Everything the host hands over is made before the allocator is armed.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(PatternFrame(kWidth, kHeight, i));
    const std::vector<float> sound(3200, 0.25f);  // a thirtieth of a second at 48 kHz, stereo
    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = kind == Kind::Gif ? 0.04f : 30.0f;
    args.channelCount = kind == Kind::Mp4 ? 2 : 0;  // sound in the MP4 only
    EndLog log;

    // libx265 allocates with new but is not written for new to fail: an
    // exception thrown on one of its threads ends the process, one thrown
    // while it encodes leaves its heap broken. Its own allocations are left
    // to it; everything the recording allocates through this library, the
    // standard library included, is failed in turn.
    ExemptCallersIn("libx265");
    CountCallersIn("libhalvix");
    if (failing == Failing::kOperatorNew)
        ArmAllocator(failAt);
    else
        ArmLibraryMemory(failAt);
    RecorderHandle recorder = Create(kind, args, path, &EndLog::Callback, &log);
    run.handle = recorder != nullptr;
    if (recorder) {
        CommitAndFinish(recorder, frames, sound, kFrameNs);
        log.WaitForOne(std::chrono::seconds(30));
    }
    if (failing == Failing::kOperatorNew) {
        run.allocations = DisarmAllocator();
        run.failed = AllocationFailed();
    } else {
        run.allocations = DisarmLibraryMemory();
        run.failed = LibraryMemoryFailed();
    }
    // The library's threads end after the callback; a second callback
    // could only come from one of them.
    run.threadsEnded =
        WaitUntil([&] { return CountEntries("/proc/self/task") == threadsBefore; }, std::chrono::seconds(20));
    run.calls = log.calls();
    run.hadPath = log.hadPath();
    run.fdsAfter = CountEntries("/proc/self/fd");
    run.leaks = __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() : 0;
    Report(reportFd, Encode(run));
    return 0;
}

// What is wrong with one run, or empty when nothing is.
std::string Judge(Kind kind, const ChildOutcome& child, const std::string& path) {
    if (!child.exited || child.exitCode != 0) return "the host died: " + child.Describe();
    RunReport r;
    if (!Decode(child.report, &r)) return "no report";
    if (!r.handle && r.calls != 0) return "a null handle, and still a callback";
    if (r.handle && r.calls != 1) return std::to_string(r.calls) + " callbacks";
    if (!r.threadsEnded) return "threads of the library still running";
    if (r.fdsAfter != r.fdsBefore)
        return "open descriptors " + std::to_string(r.fdsBefore) + " before, " + std::to_string(r.fdsAfter) + " after";
    if (r.leaks) return "LeakSanitizer found leaks";
    if (!r.failed && !r.hadPath) return "no allocation failed, and no file";
    if (r.hadPath) {
        const std::string why = WhyIncomplete(kind, path, kFrames, kind == Kind::Mp4);
        if (!why.empty()) return "reported a path, but " + why;
    }
    return "";
}

// Every allocation of the kind chosen of a recording of one kind, failed in
// turn, those numbered shard + 1, shard + 1 + shards, ...; the clean run
// needs more than fewest of them.
void Sweep(Kind kind, Failing failing, int shard, int shards, long fewest) {
    test::ScratchDir dir;
    const auto limit = std::chrono::seconds(90);

    const std::string cleanPath = dir.File(std::string("clean") + Extension(kind));
    const ChildOutcome clean = RunInChild([&](int fd) { return Record(kind, failing, 0, cleanPath, fd); }, limit);
    ASSERT_EQ(Judge(kind, clean, cleanPath), "");
    RunReport counted;
    ASSERT_TRUE(Decode(clean.report, &counted));
    ASSERT_TRUE(counted.hadPath);
    ASSERT_GT(counted.allocations, fewest);
    // Threads make the count vary a little from run to run.
    const long last = counted.allocations + counted.allocations / 10 + 4;

    std::vector<std::string> problems;
    int runs = 0;
    int nullPaths = 0;
    for (long n = 1 + shard; n <= last; n += shards) {
        const std::string path = dir.File(std::to_string(n) + Extension(kind));
        const ChildOutcome child = RunInChild([&](int fd) { return Record(kind, failing, n, path, fd); }, limit);
        const std::string problem = Judge(kind, child, path);
        if (!problem.empty()) problems.push_back("allocation " + std::to_string(n) + ": " + problem);
        RunReport run;
        if (Decode(child.report, &run) && !run.hadPath) ++nullPaths;
        ++runs;
    }
    std::printf("%s: %ld allocations in the clean run; %d runs in this shard, %d of them without a file\n",
                KindName(kind), counted.allocations, runs, nullPaths);
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs << " runs went wrong:" << all;
}

class AllocationFailure : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(AllocationFailure, EveryFailingAllocationEndsInOneCallbackWithNothingLeft) {
    Sweep(std::get<0>(GetParam()), Failing::kOperatorNew, std::get<1>(GetParam()), kShards, 20);
}

std::string SweepName(const ::testing::TestParamInfo<std::tuple<Kind, int>>& info) {
    return std::string(KindName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EachKind, AllocationFailure,
                         ::testing::Combine(::testing::Values(Kind::Mp4, Kind::Hevc, Kind::Gif),
                                            ::testing::Range(0, kShards)),
                         SweepName);

// The library's own memory is a few frame-sized blocks a recording (the
// pool serves most frames from blocks it has already): one test a kind runs
// every one of them.
class LibraryMemoryFailure : public ::testing::TestWithParam<Kind> {};

TEST_P(LibraryMemoryFailure, EveryFailingFrameBufferEndsInOneCallbackWithNothingLeft) {
    Sweep(GetParam(), Failing::kLibraryMemory, 0, 1, 0);
}

INSTANTIATE_TEST_SUITE_P(EachKind, LibraryMemoryFailure, ::testing::Values(Kind::Mp4, Kind::Hevc, Kind::Gif),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace hx::robust
