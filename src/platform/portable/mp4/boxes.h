// The box structure of MP4 files: big-endian fields read with bounds
// checks, and boxes written with their sizes filled in afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::mp4 {

constexpr uint32_t FourCC(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

// Reads fields from a span; reading past its end leaves zeros and marks the
// reader bad, so a malformed box is found once, at the end.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    void Skip(size_t count) {
        if (count > size_ - pos_) good_ = false;
        pos_ = good_ ? pos_ + count : size_;
    }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }
    bool Good() const { return good_; }

private:
    uint64_t Take(size_t count) {
        if (count > size_ - pos_) {
            good_ = false;
            pos_ = size_;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | data_[pos_ + i];
        pos_ += count;
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool good_ = true;
};

class ByteWriter {
public:
    void Reserve(size_t bytes) { bytes_.reserve(bytes); }
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Append(const uint8_t* data, size_t count) { bytes_.insert(bytes_.end(), data, data + count); }
    // Starts a box of the type; its size is set by End.
    size_t Begin(uint32_t type) {
        const size_t start = bytes_.size();
        U32(0);
        U32(type);
        return start;
    }
    size_t BeginFull(uint32_t type, uint8_t version, uint32_t flags) {
        const size_t start = Begin(type);
        U32(uint32_t{version} << 24 | (flags & 0xFFFFFF));
        return start;
    }
    void End(size_t start) {
        const uint64_t size = bytes_.size() - start;
        for (int i = 0; i < 4; ++i) bytes_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void Put(uint64_t v, int count) {
        for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

// One box: where it starts, its whole size and the size of its header.
struct Box {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t header = 8;
    uint64_t Payload() const { return offset + header; }
    uint64_t PayloadSize() const { return size - header; }
    uint64_t End() const { return offset + size; }
};

// Reads the header of the box at offset within a space that ends at end;
// false when it does not fit there.
bool ReadBoxHeader(const uint8_t* header, size_t available, uint64_t offset, uint64_t end, Box* box);

// The boxes laid end to end in data (the payload of a container that starts
// at file offset base); false when one reaches past the end.
bool ReadChildren(const uint8_t* data, size_t size, uint64_t base, std::vector<Box>* boxes);

}  // namespace hx::mp4
