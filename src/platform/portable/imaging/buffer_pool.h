// Frame-sized pixel buffers, reused from frame to frame: mapping fresh memory
// for every frame costs many times the copy that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hx {

class BufferPool;

// One buffer of at least the size asked for; goes back to its pool when
// destroyed.
class PooledBuffer {
public:
    PooledBuffer() = default;
    PooledBuffer(PooledBuffer&&) noexcept = default;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    ~PooledBuffer();

    uint8_t* data() const { return data_.get(); }
    size_t capacity() const { return capacity_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    friend class BufferPool;
    void Return();
    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
    std::shared_ptr<BufferPool> home_;
};

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    // Returns an empty buffer when memory runs out.
    PooledBuffer Acquire(size_t bytes);

private:
    friend class PooledBuffer;
    void Put(std::unique_ptr<uint8_t[]> data, size_t capacity);

    static constexpr size_t kKept = 6;  // enough for the buffers one frame has in flight
    std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> free_;
};

}  // namespace hx
