// The writer's queue: bounded for samples, never for control items, and in
// order; and the job threads beside the worker, bounded and in order too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "media/job_thread.h"
#include "media/work_queue.h"

namespace hx::media {
namespace {

WorkItem Item(WorkItem::Kind kind, int64_t time) {
    WorkItem item;
    item.kind = kind;
    item.time = time;
    return item;
}

TEST(MediaWorkQueue, PicturesWaitForRoomWhileControlItemsDoNot) {
    WorkQueue q;
    for (size_t i = 0; i < WorkQueue::kMaxVideo; ++i) q.Push(Item(WorkItem::Kind::Video, static_cast<int64_t>(i)));
    // Control items and sound still go in.
    q.Push(Item(WorkItem::Kind::Audio, 100));
    q.Push(Item(WorkItem::Kind::Finalize, 200));

    std::atomic<bool> pushed{false};
    std::thread host([&] {
        q.Push(Item(WorkItem::Kind::Video, static_cast<int64_t>(WorkQueue::kMaxVideo)));
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(pushed) << "a picture past the bound went in without waiting";
    EXPECT_EQ(q.Pop().time, 0);
    host.join();
    EXPECT_TRUE(pushed);
    // First in, first out, across kinds.
    std::vector<int64_t> expected;
    for (size_t i = 1; i < WorkQueue::kMaxVideo; ++i) expected.push_back(static_cast<int64_t>(i));
    expected.insert(expected.end(), {100, 200, static_cast<int64_t>(WorkQueue::kMaxVideo)});
    for (int64_t t : expected) EXPECT_EQ(q.Pop().time, t);
}

TEST(MediaWorkQueue, SoundHasItsOwnBound) {
    WorkQueue q;
    for (size_t i = 0; i < WorkQueue::kMaxAudio; ++i) q.Push(Item(WorkItem::Kind::Audio, static_cast<int64_t>(i)));
    std::atomic<bool> pushed{false};
    std::thread host([&] {
        q.Push(Item(WorkItem::Kind::Audio, -1));
        pushed = true;
    });
    // Pictures are not held up by a full sound queue.
    q.Push(Item(WorkItem::Kind::Video, -2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed);
    q.Pop();
    host.join();
    EXPECT_TRUE(pushed);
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
    std::atomic<bool> lastPosted{false};
    {
        JobThread jobs(2);
        jobs.Post([&start, released] {
            start.set_value();
            released.wait();
        });
        started.wait();  // that job is off the queue, so two more fit
        jobs.Post([&] { ++ran; });
        jobs.Post([&] { ++ran; });
        std::thread poster([&] {
            jobs.Post([&] { ++ran; });
            lastPosted = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(lastPosted) << "a job went past the bound without waiting";
        release.set_value();
        poster.join();
        EXPECT_TRUE(lastPosted);
    }
    // The end of the thread ran every job still queued.
    EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace hx::media
