// Reusable memory blocks for media buffers. Video frames are megabytes each;
// a fresh mapping and unmapping per frame costs milliseconds, so frame-sized
// blocks return to a free list and serve the next buffer of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hx::media {

class BufferPool {
public:
    struct Block {
        uint8_t* data = nullptr;
        size_t capacity = 0;
    };

    // The process-wide pool. Never destroyed: worker threads may still hand
    // blocks back while the process exits.
    static BufferPool& Instance();

    // A block of at least size bytes (never a null data pointer); data is
    // null when memory ran out.
    Block Acquire(size_t size);
    void Return(Block block);

    size_t IdleBytes() const;

private:
    BufferPool() = default;
    static size_t RoundUp(size_t size);

    mutable std::mutex mutex_;
    std::vector<Block> idle_;
    size_t idle_bytes_ = 0;
};

}  // namespace hx::media
