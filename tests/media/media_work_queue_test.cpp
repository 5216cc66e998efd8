// The writer's queue: pictures handed over, sound bounded, control items
// never held, all in order.
#include <gtest/gtest.h>

#include <vector>

#include "blocking_caller.h"
#include "media/work_queue.h"

namespace hx::media {
namespace {

using hx::test::Caller;

WorkItem Item(WorkItem::Kind kind, int64_t time) {
    WorkItem item;
    item.kind = kind;
    item.time = time;
    return item;
}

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

}  // namespace
}  // namespace hx::media
