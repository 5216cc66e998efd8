// A host held to part of the machine (as under taskset) whose threads pin
// themselves: the library moves only the threads it and its encoders
// started, never one of the host's, and keeps libx265's inside the mask the
// host gave the process. The process narrows its own mask first, as taskset
// would have.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "failing_thread_start.h"
#include "process_threads.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::host {
namespace {

using robust::Kind;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 12;  // past the pictures at which libx265's threads are looked at again
constexpr int64_t kFrameNs = 33333333;

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool Within(const cpu_set_t& inner, const cpu_set_t& outer) {
    cpu_set_t both;
    CPU_AND(&both, &inner, &outer);
    return CPU_EQUAL(&both, &inner);
}

cpu_set_t OneProcessor(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
}

// The process under half of the processors it may use (taskset's effect:
// every thread started from here on inherits the mask), with one processor
// inside that mask and one outside it. Restores the whole set at the end.
class NarrowedProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof whole_, &whole_), 0);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &whole_)) cpus.push_back(cpu);
        if (cpus.size() < 2) GTEST_SKIP() << "needs two processors, one inside the host's mask and one outside";
        earlier_ = test::ProcessThreads();
        CPU_ZERO(&mask_);
        for (size_t i = 0; i < cpus.size() / 2; ++i) CPU_SET(cpus[i], &mask_);
        inside_ = cpus.front();
        outside_ = cpus.back();
        ASSERT_EQ(sched_setaffinity(0, sizeof mask_, &mask_), 0);
        narrowed_ = true;
    }
    void TearDown() override {
        if (narrowed_) sched_setaffinity(0, sizeof whole_, &whole_);
    }

    // Threads of the process that are neither the host's nor older than
    // the test and run outside its mask.
    std::string LibraryThreadsOutsideTheMask(const std::set<pid_t>& host) const {
        std::string outside;
        for (pid_t tid : test::ProcessThreads()) {
            if (host.count(tid) || earlier_.count(tid)) continue;
            cpu_set_t now;
            if (sched_getaffinity(tid, sizeof now, &now) != 0) continue;  // gone
            if (!Within(now, mask_))
                outside += "thread " + std::to_string(tid) + " may run on " + std::to_string(CPU_COUNT(&now)) +
                           " processors; ";
        }
        return outside;
    }

    cpu_set_t whole_;
    cpu_set_t mask_;
    int inside_ = 0;
    int outside_ = 0;
    std::set<pid_t> earlier_;
    bool narrowed_ = false;
};

// Threads of the host's that each pin themselves to one processor as they
// start, one processor inside the process's mask and one outside it in
// turn, and stay until released; then each says whether it is still there.
class PinnedHostThreads {
public:
    PinnedHostThreads(int inside, int outside) : inside_(inside), outside_(outside) {}
    ~PinnedHostThreads() { Release(); }

    void Start() {
        const int cpu = threads_.size() % 2 ? inside_ : outside_;
        threads_.emplace_back([this, cpu] {
            const cpu_set_t one = OneProcessor(cpu);
            const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
            std::unique_lock<std::mutex> lock(mutex_);
            outcome_.tids.insert(ThisThread());
            if (!pinned) ++outcome_.unpinned;
            registered_.notify_all();
            released_.wait(lock, [this] { return release_; });
            cpu_set_t now;
            if (sched_getaffinity(0, sizeof now, &now) != 0 || !CPU_EQUAL(&now, &one)) ++outcome_.moved;
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    size_t started() const { return threads_.size(); }
    // Until every thread started has pinned itself and said who it is, so
    // that none is taken for one of the library's.
    void WaitUntilAllRegistered() {
        std::unique_lock<std::mutex> lock(mutex_);
        registered_.wait(lock, [this] { return outcome_.tids.size() == threads_.size(); });
    }
    struct Outcome {
        std::set<pid_t> tids;
        int moved = 0;     // no longer on their processor alone, once released
        int unpinned = 0;  // could not pin themselves
    };
    Outcome outcome() {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcome_;
    }

private:
    const int inside_, outside_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable registered_;
    bool release_ = false;
    Outcome outcome_;
};

// Four host threads open three HEVC recorders each, one after another, and
// keep them open; a fifth starts a pinned host thread every 2 ms until all
// are open. Then every host thread must still be on its processor, and
// every thread the library or libx265 started inside the process's mask.
TEST_F(NarrowedProcess, HostThreadsStartedWhileHevcRecordersOpenKeepTheirProcessor) {
    constexpr int kOpeners = 4;
    constexpr int kEach = 3;
    test::ScratchDir dir;
    const std::vector<uint8_t> frame = robust::PatternFrame(kWidth, kHeight, 0);
    robust::CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    args.channelCount = 0;
    std::vector<robust::CallbackLog> logs(kOpeners * kEach);
    std::vector<RecorderHandle> recorders(kOpeners * kEach, nullptr);
    std::vector<std::string> paths;
    for (int i = 0; i < kOpeners * kEach; ++i) paths.push_back(dir.File("hevc" + std::to_string(i) + ".mp4"));

    PinnedHostThreads host(inside_, outside_);
    std::atomic<int> opening{kOpeners};
    std::thread starter([&] {
        while (opening > 0 && host.started() < 400) {
            host.Start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> openers;
    for (int o = 0; o < kOpeners; ++o) {
        openers.emplace_back([&, o] {
            for (int k = 0; k < kEach; ++k) {
                const size_t i = static_cast<size_t>(o * kEach + k);
                recorders[i] = robust::Create(Kind::Hevc, args, paths[i], &robust::CallbackLog::Callback, &logs[i]);
                for (int f = 0; f < kFrames; ++f) HXCommitFrame(recorders[i], frame.data(), f * kFrameNs);
            }
            --opening;
        });
    }
    for (std::thread& t : openers) t.join();
    starter.join();
    host.WaitUntilAllRegistered();

    const std::string outside = LibraryThreadsOutsideTheMask(host.outcome().tids);
    for (RecorderHandle r : recorders) HXFinishWriting(r);
    for (robust::CallbackLog& log : logs) ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
    host.Release();

    EXPECT_GE(host.started(), 20u) << "host threads started while the recorders opened";
    EXPECT_EQ(host.outcome().unpinned, 0);
    EXPECT_EQ(host.outcome().moved, 0) << "of " << host.started() << " host threads pinned to processors " << inside_
                               << " and " << outside_;
    EXPECT_EQ(outside, "");
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(logs[i].hadPath()) << paths[i];
        EXPECT_EQ(robust::WhyIncomplete(Kind::Hevc, paths[i], kFrames, false), "") << paths[i];
    }
}

// Where the library cannot start the thread it opens libx265 on, the
// encoder opens on the host's thread instead: the recording is made, and a
// host thread that pinned itself outside the mask stays there.
TEST_F(NarrowedProcess, HevcRecordsWhenItsOpeningThreadCannotStart) {
    test::ScratchDir dir;
    PinnedHostThreads host(inside_, outside_);
    host.Start();  // pinned outside the mask
    robust::CreateArgs args;
    args.width = kWidth;
    args.height = kHeight;
    const std::string path = dir.File("fallback.mp4");
    robust::CallbackLog log;
    RefuseNextLibraryThread();
    RecorderHandle recorder = robust::Create(Kind::Hevc, args, path, &robust::CallbackLog::Callback, &log);
    const std::vector<float> sound(1600 * 2, 0.25f);
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> frame = robust::PatternFrame(kWidth, kHeight, f);
        HXCommitFrame(recorder, frame.data(), f * kFrameNs);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), f * kFrameNs);
    }
    HXFinishWriting(recorder);
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60)));
    host.Release();
    EXPECT_TRUE(LibraryThreadRefused()) << "the encoder did not open on a thread of the library's";
    EXPECT_TRUE(log.hadPath());
    EXPECT_EQ(robust::WhyIncomplete(Kind::Hevc, path, kFrames, true), "");
    EXPECT_EQ(host.outcome().moved, 0);
}

}  // namespace
}  // namespace hx::host
