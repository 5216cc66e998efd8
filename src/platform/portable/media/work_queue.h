// The writer's queue from the host's threads to its worker. Bounded, so a
// host that outpaces the encoder waits instead of piling up frames.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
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
    // A picture is handed over: its Push returns once the worker has taken
    // it, or at once when the worker is waiting for work. The encoder's
    // converted pictures ride out its bursts instead, at 1.5 bytes a pixel
    // where a queued picture would keep 4 (8 MB at 1080p).
    static constexpr size_t kMaxVideo = 1;
    // Audio blocks are small; a generous bound still keeps memory in check.
    static constexpr size_t kMaxAudio = 256;
    // Control items: a writer sends one, its Finalize or its Abandon.
    static constexpr size_t kMaxControl = 2;

    // Samples wait for room, and a picture then waits until it is taken
    // unless a Pop is waiting; control items find room at once while no
    // more than kMaxControl of them are queued. The room is there from the
    // start, so queueing never allocates and never fails.
    void Push(WorkItem item);
    WorkItem Pop();

private:
    static constexpr size_t kCapacity = kMaxVideo + kMaxAudio + kMaxControl;
    // The items of one kind queued now, and how many may be.
    struct Lane {
        size_t& count;
        size_t limit;
    };
    Lane LaneOf(WorkItem::Kind kind);

    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::array<WorkItem, kCapacity> items_;  // a ring: size_ items from first_ on
    size_t first_ = 0;
    size_t size_ = 0;
    size_t video_ = 0;
    size_t audio_ = 0;
    size_t control_ = 0;
    // Pictures pushed and taken so far: a picture's Push waits for its own
    // number to be taken.
    uint64_t video_pushed_ = 0;
    uint64_t video_taken_ = 0;
    int takers_waiting_ = 0;  // in Pop, waiting for an item
};

}  // namespace hx::media
