/*
 * A bounded ring between threads, with a separate count and limit for video, audio and control
 * items. Push blocks while its own kind is at its limit, so waiting pictures take no room from
 * sound; Pop blocks while the ring is empty and returns items of all kinds in the order they went
 * in.
 */
#include "work_queue.h"

namespace hx::media {

size_t& WorkQueue::CountOf(WorkItem::Kind kind) {
    switch (kind) {
        case WorkItem::Kind::Video:
            return video_;
        case WorkItem::Kind::Audio:
            return audio_;
        default:
            return control_;
    }
}

size_t WorkQueue::LimitOf(WorkItem::Kind kind) const {
    switch (kind) {
        case WorkItem::Kind::Video:
            return kMaxVideo;
        case WorkItem::Kind::Audio:
            return kMaxAudio;
        default:
            return kMaxControl;
    }
}

void WorkQueue::Push(WorkItem item) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A reference, so that the wait sees the count Pop lowers.
    size_t& count = CountOf(item.kind);
    const size_t limit = LimitOf(item.kind);
    not_full_.wait(lock, [&] { return count < limit; });
    // Each kind's bound leaves room in the ring for every other kind's.
    items_[(first_ + size_) % kCapacity] = std::move(item);
    ++size_;
    ++count;
    not_empty_.notify_one();
}

WorkItem WorkQueue::Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return size_ > 0; });
    WorkItem item = std::move(items_[first_]);
    first_ = (first_ + 1) % kCapacity;
    --size_;
    --CountOf(item.kind);
    // Producers of all kinds share this condition; waking just one might pick a kind still at its
    // limit.
    not_full_.notify_all();
    return item;
}

}  // namespace hx::media
