// Recorders created while the address space is short (RLIMIT_AS from 200 MB
// to 1 GB, one recorder and several at once): every create returns within
// seconds, every recording ends in one callback or a null handle, and the
// host lives on. Each case runs in a forked child, which sets the limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "forked_child.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 5;
constexpr int64_t kFrameNs = 33333333;
constexpr double kCreateSeconds = 10;

struct Ends {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int> calls;
    std::vector<bool> paths;
};

struct Context {
    Ends* ends;
    int index;
};

void Ended(void* context, const char* path) {
    auto* c = static_cast<Context*>(context);
    std::lock_guard<std::mutex> lock(c->ends->mutex);
    ++c->ends->calls[static_cast<size_t>(c->index)];
    c->ends->paths[static_cast<size_t>(c->index)] = path != nullptr;
    c->ends->arrived.notify_all();
}

// The child's side: under the limit, creates count recorders, records a few
// frames into each and finishes them all. Reports, per recorder, whether it
// got a handle, its callbacks and whether it reported a path, then the
// slowest create in seconds.
int RecordUnderLimit(Kind kind, long megabytes, int count, const test::ScratchDir& dir, int reportFd) {
    // Made before the limit: the host's own memory is not under test.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(PatternFrame(kWidth, kHeight, i));
    const std::vector<float> sound(3200, 0.25f);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(dir.File(std::to_string(i) + Extension(kind)));
    Ends ends;
    ends.calls.assign(static_cast<size_t>(count), 0);
    ends.paths.assign(static_cast<size_t>(count), false);
    std::vector<Context> contexts;
    for (int i = 0; i < count; ++i) contexts.push_back(Context{&ends, i});
    std::vector<RecorderHandle> recorders(static_cast<size_t>(count), nullptr);
    CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.rate = kind == Kind::Gif ? 0.04f : 30.0f;

    const rlimit limit{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;

    double slowest = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        recorders[static_cast<size_t>(i)] = Create(kind, args, paths[static_cast<size_t>(i)], &Ended, &contexts[static_cast<size_t>(i)]);
        slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    for (int f = 0; f < kFrames; ++f) {
        for (RecorderHandle r : recorders) {
            HXCommitFrame(r, frames[static_cast<size_t>(f)].data(), f * kFrameNs);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), f * kFrameNs);
        }
    }
    int expected = 0;
    for (RecorderHandle r : recorders) {
        if (r) ++expected;
        HXFinishWriting(r);
    }
    {
        std::unique_lock<std::mutex> lock(ends.mutex);
        ends.arrived.wait_for(lock, std::chrono::seconds(30), [&] {
            int total = 0;
            for (int c : ends.calls) total += c;
            return total >= expected;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a callback too many
    std::ostringstream report;
    {
        std::lock_guard<std::mutex> lock(ends.mutex);
        for (int i = 0; i < count; ++i)
            report << (recorders[static_cast<size_t>(i)] != nullptr) << ' ' << ends.calls[static_cast<size_t>(i)] << ' '
                   << ends.paths[static_cast<size_t>(i)] << ' ';
    }
    report << slowest;
    Report(reportFd, report.str());
    return 0;
}

struct LimitCase {
    Kind kind;
    long megabytes;
    int recorders;
};

std::string Name(const LimitCase& c) {
    return std::string(KindName(c.kind)) + " x" + std::to_string(c.recorders) + " under " +
           std::to_string(c.megabytes) + " MB";
}

TEST(AddressSpaceLimit, CreatesReturnAndTheHostLivesOn) {
    std::vector<LimitCase> cases;
    for (Kind kind : {Kind::Mp4, Kind::Hevc, Kind::Gif})
        for (long megabytes : {200L, 300L, 400L, 600L, 800L, 1000L})
            for (int recorders : {1, 3}) cases.push_back(LimitCase{kind, megabytes, recorders});

    for (const LimitCase& c : cases) {
        SCOPED_TRACE(Name(c));
        test::ScratchDir dir;
        const ChildOutcome child = RunInChild(
            [&](int fd) { return RecordUnderLimit(c.kind, c.megabytes, c.recorders, dir, fd); },
            std::chrono::seconds(120));
        ASSERT_TRUE(child.exited && child.exitCode == 0) << "the host died: " << child.Describe();
        std::istringstream report(child.report);
        int files = 0;
        for (int i = 0; i < c.recorders; ++i) {
            bool handle = false, hadPath = false;
            int calls = -1;
            ASSERT_TRUE(report >> handle >> calls >> hadPath) << "no report";
            EXPECT_EQ(calls, handle ? 1 : 0) << "recorder " << i;
            if (!hadPath) continue;
            ++files;
            const std::string path = dir.File(std::to_string(i) + Extension(c.kind));
            EXPECT_EQ(WhyIncomplete(c.kind, path, kFrames, c.kind != Kind::Gif), "") << "recorder " << i;
        }
        double slowest = -1;
        ASSERT_TRUE(report >> slowest);
        EXPECT_LT(slowest, kCreateSeconds) << "a create took " << slowest << " s";
        std::printf("%s: %d of %d files, slowest create %.3f s\n", Name(c).c_str(), files, c.recorders, slowest);
        // One recording of each kind still fits in a gigabyte.
        if (c.megabytes >= 1000 && c.recorders == 1) {
            EXPECT_EQ(files, 1);
        }
    }
}

}  // namespace
}  // namespace hx::robust
