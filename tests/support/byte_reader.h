// Big-endian fields read from a range of bytes. A read past the end of the
// range reads zeros and leaves the reader failed, so a damaged file gives
// wrong numbers and a failed reader, never a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hx::test {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
    uint32_t U24() { return static_cast<uint32_t>(Read(3)); }
    uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
    uint64_t U64() { return Read(8); }
    // An unsigned field of 1 to 8 bytes.
    uint64_t Unsigned(int bytes) { return Read(bytes); }
    std::string FourCC() {
        std::string code(4, '\0');
        for (char& c : code) c = static_cast<char>(U8());
        return code;
    }
    void Skip(size_t bytes) {
        if (bytes > size_ - pos_) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ += bytes;
        }
    }

    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }

private:
    uint64_t Read(int bytes) {
        if (static_cast<size_t>(bytes) > size_ - pos_) {
            ok_ = false;
            pos_ = size_;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | data_[pos_++];
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace hx::test
