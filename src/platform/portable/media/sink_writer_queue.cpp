#include "work_queue.h"

namespace hx::media {

bool WorkQueue::HasRoomFor(WorkItem::Kind kind) const {
    switch (kind) {
        case WorkItem::Kind::Video:
            return video_ < kMaxVideo;
        case WorkItem::Kind::Audio:
            return audio_ < kMaxAudio;
        default:
            return true;
    }
}

void WorkQueue::Push(WorkItem item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return HasRoomFor(item.kind); });
    if (item.kind == WorkItem::Kind::Video) ++video_;
    if (item.kind == WorkItem::Kind::Audio) ++audio_;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
}

WorkItem WorkQueue::Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    WorkItem item = std::move(items_.front());
    items_.pop_front();
    if (item.kind == WorkItem::Kind::Video) --video_;
    if (item.kind == WorkItem::Kind::Audio) --audio_;
    not_full_.notify_all();
    return item;
}

}  // namespace hx::media
