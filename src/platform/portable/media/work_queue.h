// The writer's queue from the host's threads to its worker. Bounded, so a
// host that outpaces the encoder waits instead of piling up frames.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "com_object.h"
#include "media_foundation.h"

namespace hx::media {

struct WorkItem {
    enum class Kind { Video, Audio, Finalize, Abandon };
    Kind kind = Kind::Video;
    ComRef<IMFSample> sample;
    int64_t time = 0;                 // 100-ns units from the first picture
    ComRef<IMFSinkWriter> keep_alive;  // Finalize: the writer, until it has called back
};

class WorkQueue {
public:
    // Pictures waiting for the encoder: enough to ride out its bursts, few
    // enough that memory stays small (8 MB each at 1080p).
    static constexpr size_t kMaxVideo = 3;
    // Audio blocks are small; a generous bound still keeps memory in check.
    static constexpr size_t kMaxAudio = 256;

    // Samples wait for room; control items never do.
    void Push(WorkItem item);
    WorkItem Pop();

private:
    bool HasRoomFor(WorkItem::Kind kind) const;

    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<WorkItem> items_;
    size_t video_ = 0;
    size_t audio_ = 0;
};

}  // namespace hx::media
