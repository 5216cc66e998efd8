// The writer's queue: bounded for samples, never for control items, and in
// order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace hx::media
