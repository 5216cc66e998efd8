// GIF LZW compression of palette indices. Output, appended to the caller's
// vector: the minimum code size byte, then the code stream in data
// sub-blocks of at most 255 bytes (length byte first), and on Finish() the
// zero-length terminator block. The stream opens with a clear code, grows
// codes up to 12 bits and ends with the end-of-information code. A full
// table is kept as it is (long runs it has learned then cost one code each)
// until it compresses worse than it did while it was filling; only then a
// clear starts it over. Code() also tries clearing a table each time it
// fills (what serves a picture whose parts have little in common, such as a
// page of text) and keeps the shorter stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::gif {

class LzwEncoder {
public:
    // minCodeSize is clamped to 2..8. Indices at or above 1 << minCodeSize
    // are masked to that many bits so the stream stays decodable.
    void Begin(int minCodeSize, std::vector<uint8_t>* out);
    // May be called many times (e.g. once per row); does nothing outside
    // Begin()/Finish().
    void Encode(const uint8_t* indices, size_t count);
    void Finish();
    // Begin, Encode and Finish over a whole stream, whose table is kept
    // once full as above and, from where it first fills on, also cleared
    // each time it fills: the shorter of the two is appended to out.
    void Code(int minCodeSize, const uint8_t* indices, size_t count, std::vector<uint8_t>* out);

private:
    static constexpr int kMaxBits = 12;
    static constexpr uint32_t kMaxCodes = 1u << kMaxBits;
    static constexpr uint32_t kHashBits = 13;
    static constexpr uint32_t kHashSize = 1u << kHashBits;

    // Symbols between checks of a full table's compression: short, as a
    // table learned on one part of a dithered picture soon stops serving
    // the next.
    static constexpr uint32_t kCheckSymbols = 1024;

    // symbolPosition: symbols read before the clear.
    void ResetTable(uint64_t symbolPosition);
    void Emit(uint32_t code);
    void FlushBlock();
    // Called with every code sent once the table is full: clears it when the
    // last stretch cost more bits per symbol than filling it did.
    void WatchFullTable(size_t symbolsSoFar);

    std::vector<uint8_t>* out_ = nullptr;
    int minCodeSize_ = 2;
    uint32_t clearCode_ = 4;
    uint32_t nextCode_ = 6;
    int codeBits_ = 3;
    int32_t prefix_ = -1;  // code of the string matched so far, -1 before the first index
    uint8_t symbolMask_ = 3;
    uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    uint8_t block_[255] = {};
    size_t blockLength_ = 0;
    // Bits sent and symbols read since the stream began, and where the table
    // was last cleared, filled and checked.
    uint64_t bitsSent_ = 0;
    uint64_t symbolsRead_ = 0;
    uint64_t clearedAtBits_ = 0, clearedAtSymbols_ = 0;
    double fillingCost_ = 0;  // bits per symbol while the table filled
    uint64_t checkedAtBits_ = 0, checkedAtSymbols_ = 0;
    bool full_ = false;
    bool clearWhenFull_ = false;
    // Where a stream Code() writes first filled its table: all a stream
    // that clears there needs to go on from the same bytes.
    struct Fork {
        bool wanted = false, taken = false;
        size_t outSize = 0;  // bytes in out_
        uint8_t block[255] = {};
        size_t blockLength = 0;
        uint64_t bitBuffer = 0;
        int bitCount = 0, codeBits = 0;
        uint64_t bitsSent = 0;
        size_t position = 0;  // of the index that starts the next string
    } fork_;
    std::vector<uint8_t> cleared_;  // the clearing stream's bytes after the fork
    // Open-addressed table of (prefix code, index) -> code; a zero key marks a
    // free slot, keys are stored plus one.
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> codes_;
};

}  // namespace hx::gif
