/*
 * Lends pixel buffers and takes them back: Acquire puts a kept buffer, or a new one, into a
 * PooledBuffer, which gives it back through Put when destroyed or assigned over. The mutex guards
 * the free list only; new memory is allocated outside it. Each lent buffer holds a shared_ptr to
 * the pool and so keeps it alive, which requires the pool itself to be owned by a shared_ptr.
 */
#include "buffer_pool.h"

#include <new>

namespace hx {

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        Return();
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        home_ = std::move(other.home_);
    }
    return *this;
}

PooledBuffer::~PooledBuffer() { Return(); }

void PooledBuffer::Return() {
    if (data_ && home_) home_->Put(std::move(data_), capacity_);
    data_.reset();
    home_.reset();
    capacity_ = 0;
}

PooledBuffer BufferPool::Acquire(size_t bytes) {
    PooledBuffer buffer;
    if (bytes == 0) bytes = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A kept buffer serves when it is big enough but not wastefully so.
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // For 1000 bytes a kept buffer of 2001 still serves (2001 / 2 is 1000), while one of
            // 2002 is passed over.
            if (it->second >= bytes && it->second / 2 <= bytes) {
                buffer.data_ = std::move(it->first);
                buffer.capacity_ = it->second;
                free_.erase(it);
                break;
            }
        }
    }
    if (!buffer.data_) {
        buffer.data_.reset(new (std::nothrow) uint8_t[bytes]);
        if (!buffer.data_) return PooledBuffer();
        buffer.capacity_ = bytes;
    }
    buffer.home_ = shared_from_this();
    return buffer;
}

void BufferPool::Put(std::unique_ptr<uint8_t[]> data, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() >= kKept) free_.erase(free_.begin());  // the oldest goes
    try {
        free_.emplace_back(std::move(data), capacity);
    } catch (const std::bad_alloc&) {
        // Dropping the buffer is the right answer when memory is short.
    }
}

}  // namespace hx
