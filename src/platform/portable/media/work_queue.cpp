#include "work_queue.h"

namespace hx::media {

WorkQueue::Lane WorkQueue::LaneOf(WorkItem::Kind kind) {
    switch (kind) {
        case WorkItem::Kind::Video:
            return Lane{video_, kMaxVideo};
        case WorkItem::Kind::Audio:
            return Lane{audio_, kMaxAudio};
        default:
            return Lane{control_, kMaxControl};
    }
}

void WorkQueue::Push(WorkItem item) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Lane lane = LaneOf(item.kind);
    not_full_.wait(lock, [&] { return lane.count < lane.limit; });
    const bool picture = item.kind == WorkItem::Kind::Video;
    // Each kind's bound leaves room in the ring for every other kind's.
    items_[(first_ + size_) % kCapacity] = std::move(item);
    ++size_;
    ++lane.count;
    not_empty_.notify_one();
    if (!picture) return;
    const uint64_t number = ++video_pushed_;
    // A worker waiting in Pop had room for a picture, and keeps it until it
    // takes this one: the host need not wait for it to wake.
    if (takers_waiting_ > 0) return;
    not_full_.wait(lock, [&] { return video_taken_ >= number; });
}

WorkItem WorkQueue::Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++takers_waiting_;
    not_empty_.wait(lock, [&] { return size_ > 0; });
    --takers_waiting_;
    WorkItem item = std::move(items_[first_]);
    first_ = (first_ + 1) % kCapacity;
    --size_;
    --LaneOf(item.kind).count;
    if (item.kind == WorkItem::Kind::Video) ++video_taken_;
    not_full_.notify_all();
    return item;
}

}  // namespace hx::media
