/*
 * Turns a stream of indices into GIF's LZW codes, packed low bit first into sub-blocks. The
 * encoder extends the current match while the hash table knows it; on a miss it sends the match's
 * code, learns the longer string and starts again from the index that missed. The match, the bit
 * buffer and the partial block live in members, so strings run on across Encode calls between
 * Begin and Finish. Code encodes once, saving its state where the table first fills, then encodes
 * the rest again from there with a different clearing policy.
 */
#include "gif/lzw.h"

#include <algorithm>
#include <cstring>

namespace hx::gif {

void LzwEncoder::Begin(int minCodeSize, std::vector<uint8_t>* out) {
    out_ = out;
    if (out_ == nullptr) return;
    minCodeSize_ = std::clamp(minCodeSize, 2, 8);
    clearCode_ = 1u << minCodeSize_;
    symbolMask_ = static_cast<uint8_t>(clearCode_ - 1);
    keys_.resize(kHashSize);
    codes_.resize(kHashSize);
    bitBuffer_ = 0;
    bitCount_ = 0;
    blockLength_ = 0;
    prefix_ = -1;
    bitsSent_ = 0;
    symbolsRead_ = 0;
    fork_.taken = false;
    out_->push_back(static_cast<uint8_t>(minCodeSize_));
    ResetTable(0);
    Emit(clearCode_);
}

void LzwEncoder::ResetTable(uint64_t symbolPosition) {
    std::fill(keys_.begin(), keys_.end(), 0u);
    // The two codes from clearCode_ on are the clear and end codes, so learned strings start after
    // them: at 6 for a minimum code size of 2.
    nextCode_ = clearCode_ + 2;
    codeBits_ = minCodeSize_ + 1;
    full_ = false;
    clearedAtBits_ = bitsSent_;
    clearedAtSymbols_ = symbolPosition;
}

void LzwEncoder::WatchFullTable(size_t symbolsSoFar) {
    const uint64_t symbols = symbolsRead_ + symbolsSoFar;
    if (clearWhenFull_) {
        // The clear code must go out at the current width, before the reset narrows it; the
        // decoder still reads at the old width here.
        Emit(clearCode_);
        ResetTable(symbols);
        return;
    }
    // The last match has just been sent and the index at this position is in no code yet, so a
    // second stream can start a new string there. Bytes not yet flushed to the output are saved
    // too.
    if (fork_.wanted && !fork_.taken) {
        fork_.taken = true;
        fork_.outSize = out_->size();
        std::memcpy(fork_.block, block_, blockLength_);
        fork_.blockLength = blockLength_;
        fork_.bitBuffer = bitBuffer_;
        fork_.bitCount = bitCount_;
        fork_.codeBits = codeBits_;
        fork_.bitsSent = bitsSent_;
        fork_.position = static_cast<size_t>(symbols);
    }
    if (!full_) {
        full_ = true;
        // The cost of the filling stretch becomes the yardstick for later checks; the maximum
        // guards the division against zero.
        fillingCost_ = static_cast<double>(bitsSent_ - clearedAtBits_) /
                       static_cast<double>(std::max<uint64_t>(1, symbols - clearedAtSymbols_));
        checkedAtBits_ = bitsSent_;
        checkedAtSymbols_ = symbols;
        return;
    }
    if (symbols - checkedAtSymbols_ < kCheckSymbols) return;
    const double cost =
        static_cast<double>(bitsSent_ - checkedAtBits_) / static_cast<double>(symbols - checkedAtSymbols_);
    checkedAtBits_ = bitsSent_;
    checkedAtSymbols_ = symbols;
    if (cost > fillingCost_) {
        Emit(clearCode_);
        ResetTable(symbols);
    }
}

void LzwEncoder::Emit(uint32_t code) {
    // At most 7 bits remain from the call before and a code adds at most 12, so the 64-bit buffer
    // cannot overflow.
    bitBuffer_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += codeBits_;
    bitsSent_ += static_cast<uint64_t>(codeBits_);
    while (bitCount_ >= 8) {
        block_[blockLength_++] = static_cast<uint8_t>(bitBuffer_);
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
        if (blockLength_ == sizeof block_) FlushBlock();
    }
}

void LzwEncoder::FlushBlock() {
    // A block of length zero would read as the terminator and end the image data early.
    if (blockLength_ == 0) return;
    out_->push_back(static_cast<uint8_t>(blockLength_));
    out_->insert(out_->end(), block_, block_ + blockLength_);
    blockLength_ = 0;
}

void LzwEncoder::Encode(const uint8_t* indices, size_t count) {
    if (out_ == nullptr || indices == nullptr) return;
    size_t i = 0;
    int32_t prefix = prefix_;
    if (prefix < 0) {
        if (count == 0) return;
        prefix = indices[i++] & symbolMask_;
    }
    for (; i < count; ++i) {
        const uint32_t symbol = indices[i] & symbolMask_;
        // Prefix 5 followed by index 3 gives 5 * 256 + 3 + 1 = 1284. The added one keeps prefix 0
        // with index 0 apart from a free slot.
        const uint32_t key = (static_cast<uint32_t>(prefix) << 8 | symbol) + 1;
        uint32_t slot = (key * 0x9E3779B1u) >> (32 - kHashBits);
        for (;;) {
            const uint32_t k = keys_[slot];
            if (k == key) {
                prefix = codes_[slot];
                break;
            }
            if (k == 0) {
                // Not in the table: send the match, learn it plus this index.
                Emit(static_cast<uint32_t>(prefix));
                // Widened before the new code is assigned, since the decoder learns each string
                // one code later. With minimum size 2, the code sent just before 8 is learned
                // still has 3 bits and the next one has 4.
                if (nextCode_ > (1u << codeBits_) - 1 && codeBits_ < kMaxBits) ++codeBits_;
                if (nextCode_ < kMaxCodes) {
                    keys_[slot] = key;
                    codes_[slot] = static_cast<uint16_t>(nextCode_++);
                } else {
                    WatchFullTable(i);
                }
                prefix = static_cast<int32_t>(symbol);
                break;
            }
            slot = (slot + 1) & (kHashSize - 1);
        }
    }
    symbolsRead_ += count;
    // Kept unsent: the next call may extend this match, and Finish sends it otherwise.
    prefix_ = prefix;
}

void LzwEncoder::Finish() {
    if (out_ == nullptr) return;
    if (prefix_ >= 0) {
        Emit(static_cast<uint32_t>(prefix_));
        // The decoder still learns an entry from the last code, so the end code may need the wider
        // width.
        if (nextCode_ > (1u << codeBits_) - 1 && codeBits_ < kMaxBits) ++codeBits_;
    }
    Emit(clearCode_ + 1);
    if (bitCount_ > 0) {
        block_[blockLength_++] = static_cast<uint8_t>(bitBuffer_);
        bitBuffer_ = 0;
        bitCount_ = 0;
        if (blockLength_ == sizeof block_) FlushBlock();
    }
    FlushBlock();
    out_->push_back(0);
    out_ = nullptr;
    prefix_ = -1;
}

void LzwEncoder::Code(int minCodeSize, const uint8_t* indices, size_t count, std::vector<uint8_t>* out) {
    if (out == nullptr) return;
    fork_.wanted = true;
    Begin(minCodeSize, out);
    Encode(indices, count);
    Finish();
    fork_.wanted = false;
    if (!fork_.taken) return;
    // The same bytes up to the fork, then a clear there and at each filling.
    const size_t keptSize = out->size();
    cleared_.clear();
    // Begin is not called, as the code size byte and everything up to the fork are already in out.
    // Finish left prefix_ at -1, so Encode starts a fresh string at the fork.
    out_ = &cleared_;
    std::memcpy(block_, fork_.block, fork_.blockLength);
    blockLength_ = fork_.blockLength;
    bitBuffer_ = fork_.bitBuffer;
    bitCount_ = fork_.bitCount;
    codeBits_ = fork_.codeBits;
    bitsSent_ = fork_.bitsSent;
    symbolsRead_ = fork_.position;
    clearWhenFull_ = true;
    Emit(clearCode_);
    ResetTable(fork_.position);
    Encode(indices + fork_.position, count - fork_.position);
    Finish();
    clearWhenFull_ = false;
    // Both sides include whatever out held before the call, so the comparison is fair; on a tie
    // the first stream stays.
    if (fork_.outSize + cleared_.size() < keptSize) {
        out->resize(fork_.outSize);
        out->insert(out->end(), cleared_.begin(), cleared_.end());
    }
}

}  // namespace hx::gif
