#include "buffer_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "mapped_pages.h"

namespace hx {
namespace {

// Smaller blocks come straight from the allocator, which serves them from
// its own free lists cheaply; pooled blocks are pages mapped for them
// alone (mapped_pages.h).
constexpr size_t kPooledMinimum = 64 * 1024;
constexpr size_t kGranule = 64 * 1024;
// Enough idle memory for several recorders' queues of large frames.
constexpr size_t kIdleLimit = size_t{512} * 1024 * 1024;
// Blocks set aside ahead of use are placed on huge-page boundaries and
// offered to the kernel for huge pages: they fault in with a few hundred
// times fewer faults, and every pass over a frame misses the TLB less.
// Blocks asked for on demand are not: to find a huge page the kernel may
// compact memory, which held a host's commit for 70 ms at 2160p.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeMinimum = 2 * kHugePage;
constexpr size_t kPage = 4096;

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
    b.data = Allocate(capacity, false);
    b.capacity = b.data ? capacity : 0;
    return b;
}

uint8_t* BufferPool::Allocate(size_t capacity, bool huge) {
    if (capacity < kPooledMinimum) return static_cast<uint8_t*>(std::malloc(capacity));
    if (!huge || capacity < kHugeMinimum) return MapPages(capacity, 0);
    uint8_t* memory = MapPages(capacity, kHugePage);
#if defined(MADV_HUGEPAGE)
    // Advice only: without huge pages the block works the same.
    if (memory) madvise(memory, capacity / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
    return memory;
}

void BufferPool::Free(Block block) {
    if (block.capacity < kPooledMinimum)
        std::free(block.data);
    else
        UnmapPages(block.data, block.capacity);
}

void BufferPool::Reserve(size_t size, size_t count) {
    const size_t capacity = RoundUp(size);
    if (capacity < kPooledMinimum) return;
    size_t have = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Block& b : idle_) have += b.capacity == capacity;
    }
    for (; have < count; ++have) {
        Block b{Allocate(capacity, true), capacity};
        if (!b.data) return;
        // One write a page faults it in now, off the thread that will fill it.
        for (size_t at = 0; at < capacity; at += kPage) b.data[at] = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_bytes_ + capacity > kIdleLimit) {
                Free(b);
                return;
            }
            try {
                idle_.push_back(b);
                idle_bytes_ += capacity;
                continue;
            } catch (const std::bad_alloc&) {
            }
        }
        Free(b);
        return;
    }
}

void BufferPool::Return(Block block) {
    if (!block.data) return;
    if (block.capacity >= kPooledMinimum) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Over the limit, the oldest idle blocks go first: they are the
        // likeliest to be of a size nobody asks for any more.
        while (!idle_.empty() && idle_bytes_ + block.capacity > kIdleLimit) {
            idle_bytes_ -= idle_.front().capacity;
            Free(idle_.front());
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
    Free(block);
}

void BufferPool::FreeIdle() {
    std::vector<Block> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle.swap(idle_);
        idle_bytes_ = 0;
    }
    for (const Block& block : idle) Free(block);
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
