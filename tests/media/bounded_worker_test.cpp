// The one worker behind the library's own threads: jobs in order on its
// thread, a post that waits only at capacity, the two ways to stop, and the
// poster working the jobs itself where a job cannot be queued or the thread
// cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "blocking_caller.h"
#include "bounded_worker.h"
#include "forked_child.h"
#include "thread_refusal.h"

namespace hx {
namespace {

using test::Caller;
using Calls = BoundedWorker<std::function<void()>>;

// A job that blocks its worker until released, and tells when it started.
class Blocker {
public:
    std::function<void()> Job() {
        return [this] {
            started_.set_value();
            released_.wait();
        };
    }
    void WaitUntilStarted() { started_.get_future().wait(); }
    void Release() { release_.set_value(); }

private:
    std::promise<void> started_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(BoundedWorker, RunsJobsInOrderOnItsOwnThreadAndWaitUntilDoneShowsTheirWork) {
    Calls jobs(5);
    std::vector<int> seen;  // written by the jobs only, read after WaitUntilDone
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(jobs.Post([&, i] {
            if (std::this_thread::get_id() == caller) ++onCaller;
            seen.push_back(i);
        }));
    jobs.WaitUntilDone();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_EQ(onCaller, 0);
}

// The capacity counts the job under way; none is taken as one.
TEST(BoundedWorker, APostWaitsOnlyWhileCapacityJobsAreOutstanding) {
    struct Case {
        size_t capacity;
        size_t holds;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        std::atomic<int> ran{0};
        Blocker blocker;
        Calls jobs(c.capacity);
        jobs.Post(blocker.Job());
        blocker.WaitUntilStarted();
        for (size_t i = 1; i < c.holds; ++i) {
            Caller poster([&] { jobs.Post([&] { ++ran; }); });
            EXPECT_TRUE(poster.Returns()) << "a post waited below the capacity";
        }
        {
            Caller poster([&] { jobs.Post([&] { ++ran; }); });
            Caller waiter([&] { jobs.WaitForRoom(); });
            EXPECT_TRUE(poster.Blocks()) << "a job went past the capacity without waiting";
            EXPECT_TRUE(waiter.Blocks()) << "WaitForRoom did not wait at capacity";
            blocker.Release();
            EXPECT_TRUE(poster.Returns());
            EXPECT_TRUE(waiter.Returns());
        }
        jobs.WaitUntilDone();
        EXPECT_EQ(ran, static_cast<int>(c.holds));
    }
}

// Stopped while a job is under way and two are queued: the stop waits for the
// job under way; with finish the queued ones are worked first, otherwise
// they are let go unworked, as they are when the worker is destroyed. Either
// way what they held is released, and a later post is refused with the job
// left to the caller.
TEST(BoundedWorker, StopWorksOrDropsWhatIsQueuedAfterTheJobUnderWay) {
    enum class End { StopFinishing, StopDropping, Destroy };
    struct Case {
        const char* name;
        End end;
        int ran;
    };
    for (const Case c : {Case{"Stop(true)", End::StopFinishing, 2}, Case{"Stop(false)", End::StopDropping, 0},
                         Case{"destruction", End::Destroy, 0}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> ran{0};
        const auto held = std::make_shared<int>(0);
        Blocker blocker;
        auto jobs = std::make_unique<Calls>(8);
        jobs->Post(blocker.Job());
        blocker.WaitUntilStarted();
        for (int i = 0; i < 2; ++i) jobs->Post([&ran, held] { ++ran; });
        {
            Caller ender([&] {
                if (c.end == End::Destroy)
                    jobs.reset();
                else
                    jobs->Stop(c.end == End::StopFinishing);
            });
            EXPECT_TRUE(ender.Blocks()) << "the end did not wait for the job under way";
            blocker.Release();
            EXPECT_TRUE(ender.Returns());
        }
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(held.use_count(), 1) << "a queued job was kept after the end";
        if (jobs) {
            std::function<void()> late = [&ran, held] { ++ran; };
            EXPECT_FALSE(jobs->Post(late));
            EXPECT_TRUE(late) << "a refused job was taken from the caller";
            jobs.reset();
            EXPECT_EQ(ran, c.ran);
        }
    }
}

// A job whose move into the queue fails for want of memory, as a full
// allocator makes the queue's own growth fail.
struct Unqueueable {
    int value = 0;
    bool fails = false;
    Unqueueable() = default;
    Unqueueable(int v, bool f) : value(v), fails(f) {}
    Unqueueable(Unqueueable&& other) : value(other.value), fails(other.fails) {
        if (fails) throw std::bad_alloc();
    }
    Unqueueable& operator=(Unqueueable&& other) {
        value = other.value;
        fails = other.fails;
        return *this;
    }
};

TEST(BoundedWorker, AJobThatCannotBeQueuedIsWorkedByItsPosterAfterThoseBeforeIt) {
    struct Seen {
        int value;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> start;
    BoundedWorker<Unqueueable> jobs(4, [&](Unqueueable& job) {
        if (job.value == 0) {
            start.set_value();
            released.wait();
        }
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({job.value, std::this_thread::get_id()});
    });
    Unqueueable first(0, false);
    ASSERT_TRUE(jobs.Post(first));
    start.get_future().wait();
    std::thread::id poster_id;
    {
        Caller poster([&] {
            poster_id = std::this_thread::get_id();
            Unqueueable second(1, true);
            jobs.Post(second);
        });
        EXPECT_TRUE(poster.Blocks()) << "the unqueued job did not wait for the one before it";
        release.set_value();
        EXPECT_TRUE(poster.Returns());
    }
    jobs.Stop(true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].value, 0);
    EXPECT_NE(seen[0].thread, poster_id);
    EXPECT_EQ(seen[1].value, 1);
    EXPECT_EQ(seen[1].thread, poster_id) << "the unqueued job was not worked by its poster";
}

// In a process that can start no more threads (a forked child, as the
// refusal cannot be lifted): every job is worked by its poster, in order,
// and waiting and stopping return at once.
TEST(BoundedWorker, WhereTheThreadCannotStartThePosterWorksEveryJob) {
    const robust::ChildOutcome child = robust::RunInChild(
        [](int reportFd) {
            if (!robust::RefuseNewThreads()) {
                robust::Report(reportFd, "no filter");
                return 0;
            }
            bool threadsRefused = false;
            try {
                std::thread([] {}).join();
            } catch (const std::system_error&) {
                threadsRefused = true;
            }
            const std::thread::id caller = std::this_thread::get_id();
            std::vector<int> seen;
            int elsewhere = 0;
            int accepted = 0;
            int emptied = 0;
            BoundedWorker<int> jobs(2, [&](int& job) {
                if (std::this_thread::get_id() != caller) ++elsewhere;
                seen.push_back(job);
            });
            for (int i = 1; i <= 10; ++i) {
                int job = i;
                accepted += jobs.Post(job);
                emptied += job == 0;
            }
            jobs.WaitForRoom();
            jobs.WaitUntilDone();
            jobs.Stop(true);
            int late = 11;
            const bool lateAccepted = jobs.Post(late);
            bool inOrder = seen.size() == 10;
            for (size_t i = 0; inOrder && i < seen.size(); ++i) inOrder = seen[i] == static_cast<int>(i) + 1;
            std::ostringstream out;
            out << "refused " << threadsRefused << " accepted " << accepted << " emptied " << emptied
                << " in order " << inOrder << " elsewhere " << elsewhere << " late " << lateAccepted << ' ' << late;
            robust::Report(reportFd, out.str());
            return 0;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.Describe();
    if (child.report == "no filter") GTEST_SKIP() << "the kernel takes no seccomp filter";
    EXPECT_EQ(child.report, "refused 1 accepted 10 emptied 10 in order 1 elsewhere 0 late 0 11");
}

}  // namespace
}  // namespace hx
