// Reusable memory blocks for pixel buffers and media buffers. Frames are
// megabytes each; a fresh mapping and unmapping per frame costs many times
// the copy that fills it, so frame-sized blocks return to a free list and
// serve the next request of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hx {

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
    // Sets aside `count` idle blocks for requests of `size`, their memory
    // already touched, counting those of that size already idle: a
    // recording's first frames then reuse blocks instead of faulting fresh
    // memory in on the host's thread. Best effort: stops when memory runs
    // short.
    void Reserve(size_t size, size_t count);
    // Frees every idle block: for when no recording is left to reuse them.
    void FreeIdle();

private:
    BufferPool() = default;
    static size_t RoundUp(size_t size);
    static uint8_t* Allocate(size_t capacity, bool huge);
    static void Free(Block block);

    std::mutex mutex_;
    std::vector<Block> idle_;
    size_t idle_bytes_ = 0;
};

// One block of the pool, handed back to it when destroyed.
class PooledBuffer {
public:
    PooledBuffer() = default;
    // Empty when memory ran out.
    static PooledBuffer Acquire(size_t bytes);
    PooledBuffer(PooledBuffer&& other) noexcept;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer();

    uint8_t* data() const { return block_.data; }
    size_t capacity() const { return block_.capacity; }
    explicit operator bool() const { return block_.data != nullptr; }

private:
    void Return();
    BufferPool::Block block_;
};

}  // namespace hx
