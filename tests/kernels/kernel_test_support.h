// Buffers for kernel tests: guard bytes around every buffer to catch writes
// outside it, deliberately misaligned starts, and deterministic random pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kernel_test {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 64;

// rows x stride bytes with kGuard sentinel bytes on both sides, starting
// `misalign` bytes past an aligned address.
class GuardedBuffer {
public:
    GuardedBuffer(size_t bytes, size_t misalign)
        : storage_(bytes + 2 * kGuard + 64, kSentinel), offset_(kGuard + misalign), size_(bytes) {}
    uint8_t* data() { return storage_.data() + offset_; }
    const uint8_t* data() const { return storage_.data() + offset_; }
    size_t size() const { return size_; }
    void Fill(uint8_t v) { std::fill(data(), data() + size_, v); }
    // True when nothing outside [data, data + size) changed.
    bool GuardsIntact() const {
        for (size_t i = 0; i < storage_.size(); ++i)
            if ((i < offset_ || i >= offset_ + size_) && storage_[i] != kSentinel) return false;
        return true;
    }

private:
    std::vector<uint8_t> storage_;
    size_t offset_, size_;
};

inline void FillRandom(uint8_t* p, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

// Start pointer and stride that walk `rows` rows of `stride` bytes, upward
// when flipped.
struct RowWalk {
    uint8_t* first;
    ptrdiff_t stride;
};
inline RowWalk Walk(uint8_t* base, size_t stride, size_t rows, bool upward) {
    if (!upward || rows == 0) return {base, static_cast<ptrdiff_t>(stride)};
    return {base + (rows - 1) * stride, -static_cast<ptrdiff_t>(stride)};
}

inline uint32_t Rgb(int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

}  // namespace kernel_test
