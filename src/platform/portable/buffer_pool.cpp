#include "buffer_pool.h"

#include <cstdlib>
#include <new>

namespace hx {
namespace {

// Smaller blocks come straight from the allocator, which serves them from
// its own free lists cheaply.
constexpr size_t kPooledMinimum = 64 * 1024;
constexpr size_t kGranule = 64 * 1024;
// Enough idle memory for several recorders' queues of large frames.
constexpr size_t kIdleLimit = size_t{512} * 1024 * 1024;

}  // namespace

BufferPool& BufferPool::Instance() {
    // In static storage, so that the first use cannot fail for want of
    // memory; never destroyed.
    alignas(BufferPool) static unsigned char storage[sizeof(BufferPool)];
    static BufferPool* pool = new (storage) BufferPool();
    return *pool;
}

size_t BufferPool::RoundUp(size_t size) {
    if (size < kPooledMinimum) return size == 0 ? 1 : size;
    if (size > SIZE_MAX - kGranule) return size;
    return (size + kGranule - 1) / kGranule * kGranule;
}

BufferPool::Block BufferPool::Acquire(size_t size) {
    size_t capacity = RoundUp(size);
    if (capacity >= kPooledMinimum) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = idle_.size(); i-- > 0;) {
            if (idle_[i].capacity == capacity) {
                Block b = idle_[i];
                idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
                idle_bytes_ -= b.capacity;
                return b;
            }
        }
    }
    Block b;
    b.data = static_cast<uint8_t*>(std::malloc(capacity));
    b.capacity = b.data ? capacity : 0;
    return b;
}

void BufferPool::Return(Block block) {
    if (!block.data) return;
    if (block.capacity >= kPooledMinimum) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Over the limit, the oldest idle blocks go first: they are the
        // likeliest to be of a size nobody asks for any more.
        while (!idle_.empty() && idle_bytes_ + block.capacity > kIdleLimit) {
            idle_bytes_ -= idle_.front().capacity;
            std::free(idle_.front().data);
            idle_.erase(idle_.begin());
        }
        if (block.capacity <= kIdleLimit) {
            try {
                idle_.push_back(block);
                idle_bytes_ += block.capacity;
                return;
            } catch (const std::bad_alloc&) {
                // Freeing the block is the right answer when memory is short.
            }
        }
    }
    std::free(block.data);
}

void BufferPool::FreeIdle() {
    std::vector<Block> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle.swap(idle_);
        idle_bytes_ = 0;
    }
    for (const Block& block : idle) std::free(block.data);
}

PooledBuffer PooledBuffer::Acquire(size_t bytes) {
    PooledBuffer buffer;
    buffer.block_ = BufferPool::Instance().Acquire(bytes);
    return buffer;
}

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept : block_(other.block_) { other.block_ = {}; }

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        Return();
        block_ = other.block_;
        other.block_ = {};
    }
    return *this;
}

PooledBuffer::~PooledBuffer() { Return(); }

void PooledBuffer::Return() {
    if (block_.data) BufferPool::Instance().Return(block_);
    block_ = {};
}

}  // namespace hx
