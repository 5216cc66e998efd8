// The writer's queue: pictures handed over, sound bounded, control items
// never held, all in order; and the job threads beside the worker, bounded
// and in order too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "media/job_thread.h"
#include "media/work_queue.h"
#include "process_threads.h"

namespace hx::media {
namespace {

WorkItem Item(WorkItem::Kind kind, int64_t time) {
    WorkItem item;
    item.kind = kind;
    item.time = time;
    return item;
}

// Waits up to 10 s for the condition; whether it came.
template <class Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a call on a thread of its own, and tells when it returned or is
// blocked in it: the thread does nothing else that could wait.
class Caller {
public:
    template <class Call>
    explicit Caller(Call call)
        : thread_([this, call] {
              tid_ = hx::test::ThisThread();
              call();
              returned_ = true;
          }) {}
    ~Caller() { thread_.join(); }
    bool returned() const { return returned_; }
    // Waits until the call has returned or blocks; whether it blocks.
    bool Blocks() const {
        bool asleep = false;
        Eventually([&] {
            if (returned_) return true;
            asleep = tid_ != 0 && hx::test::ThreadAsleep(tid_);
            return asleep;
        });
        return asleep;
    }
    // Waits until the call has returned; whether it did.
    bool Returns() const {
        return Eventually([&] { return returned_.load(); });
    }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

// Pushes on a thread of its own.
class Pusher : public Caller {
public:
    Pusher(WorkQueue& q, WorkItem::Kind kind, int64_t time) : Caller([&q, kind, time] { q.Push(Item(kind, time)); }) {}
};

TEST(MediaWorkQueue, APictureIsHandedOverWhileSoundAndControlItemsAreLeft) {
    WorkQueue q;
    {
        // The host holds on to its picture until the worker has it.
        Pusher picture(q, WorkItem::Kind::Video, 1);
        EXPECT_TRUE(picture.Blocks()) << "a picture was left in the queue";
        EXPECT_EQ(q.Pop().time, 1);
    }
    // Sound and control items go in without a taker.
    q.Push(Item(WorkItem::Kind::Audio, 2));
    q.Push(Item(WorkItem::Kind::Finalize, 3));
    EXPECT_EQ(q.Pop().time, 2);
    EXPECT_EQ(q.Pop().time, 3);
}

TEST(MediaWorkQueue, ItemsLeaveInTheOrderTheyCameAcrossKinds) {
    WorkQueue q;
    q.Push(Item(WorkItem::Kind::Audio, 1));
    std::vector<int64_t> popped;
    {
        Pusher picture(q, WorkItem::Kind::Video, 2);
        ASSERT_TRUE(picture.Blocks());
        // Queued behind the picture, whose host still waits.
        Pusher sound(q, WorkItem::Kind::Audio, 3);
        EXPECT_TRUE(sound.Returns());
        for (int i = 0; i < 3; ++i) popped.push_back(q.Pop().time);
    }
    EXPECT_EQ(popped, (std::vector<int64_t>{1, 2, 3}));
}

TEST(MediaWorkQueue, SoundHasItsOwnBound) {
    WorkQueue q;
    for (size_t i = 0; i < WorkQueue::kMaxAudio; ++i) q.Push(Item(WorkItem::Kind::Audio, static_cast<int64_t>(i)));
    Pusher sound(q, WorkItem::Kind::Audio, -1);
    // Pictures are not held up by a full sound queue: this one gets in, and
    // waits to be taken like any other.
    EXPECT_TRUE(sound.Blocks());
    Pusher picture(q, WorkItem::Kind::Video, -2);
    EXPECT_TRUE(picture.Blocks());
    EXPECT_FALSE(sound.returned());
    q.Pop();
    EXPECT_TRUE(sound.Returns());
    // Everything queued before the picture leaves first.
    for (size_t i = 1; i < WorkQueue::kMaxAudio; ++i) q.Pop();
    EXPECT_EQ(q.Pop().time, -2);
    EXPECT_TRUE(picture.Returns());
    EXPECT_EQ(q.Pop().time, -1);
}

TEST(MediaJobThread, RunsJobsInOrderOnItsOwnThreadAndDrainShowsTheirWork) {
    JobThread jobs(4);
    std::vector<int> seen;  // written by the jobs only, read after Drain
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i)
        jobs.Post([&, i] {
            if (std::this_thread::get_id() == caller) ++onCaller;
            seen.push_back(i);
        });
    jobs.Drain();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_EQ(onCaller, 0);
}

TEST(MediaJobThread, PostWaitsWhileTheQueueIsFullAndTheEndRunsWhatIsQueued) {
    std::promise<void> start;
    std::future<void> started = start.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    {
        JobThread jobs(2);
        jobs.Post([&start, released] {
            start.set_value();
            released.wait();
        });
        started.wait();  // that job is off the queue, so two more fit
        jobs.Post([&] { ++ran; });
        jobs.Post([&] { ++ran; });
        {
            Caller poster([&] { jobs.Post([&] { ++ran; }); });
            EXPECT_TRUE(poster.Blocks()) << "a job went past the bound without waiting";
            release.set_value();
            EXPECT_TRUE(poster.Returns());
        }
    }
    // The end of the thread ran every job still queued.
    EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace hx::media
