// GIF container blocks, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "gif/gif_blocks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace hx::gif;

// The size 0x1234 by 0x00FF has different high and low bytes, so a big-endian write would show:
// the width comes out as 34 12 and the height as FF 00. In the flags byte 0x70 the top bit is
// clear, which tells a decoder that no global colour table follows.
TEST(GifBlocks, HeaderScreenAndTrailer) {
    Bytes out;
    AppendHeader(out);
    AppendLogicalScreenDescriptor(out, 0x1234, 0x00FF);
    AppendTrailer(out);
    EXPECT_EQ((Bytes{'G', 'I', 'F', '8', '9', 'a', 0x34, 0x12, 0xFF, 0x00, 0x70, 0, 0, 0x3B}), out);
}

// The flags byte is the disposal shifted left by two, plus 1 when a transparent index is given:
// disposal 3 with index 255 gives 12 + 1 = 0x0D. Index 0 is a real palette entry, so "none" is -1.
TEST(GifBlocks, GraphicControlExtension) {
    struct Case {
        uint16_t delay;
        int disposal, transparent;
        Bytes want;
    };
    const Case cases[] = {
        {4, 0, -1, {0x21, 0xF9, 4, 0x00, 4, 0, 0, 0}},
        {0x0102, 1, -1, {0x21, 0xF9, 4, 0x04, 2, 1, 0, 0}},
        {10, 2, 0, {0x21, 0xF9, 4, 0x09, 10, 0, 0, 0}},
        {65535, 3, 255, {0x21, 0xF9, 4, 0x0D, 0xFF, 0xFF, 255, 0}},
        {1, 1, 300, {0x21, 0xF9, 4, 0x04, 1, 0, 0, 0}},  // out of range: no transparency
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " disposal " << c.disposal);
        // The byte already in the buffer must survive, which shows that the block is appended and
        // not written over the start.
        Bytes out{0xEE};
        AppendGraphicControlExtension(out, c.delay, c.disposal, c.transparent);
        Bytes want{0xEE};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(want, out);
    }
}

TEST(GifBlocks, ImageDescriptor) {
    struct Case {
        int tableBits;
        bool interlaced;
        uint8_t flags;
    };
    // A tableBits of -1 means no local table. Otherwise the flags are 0x80 plus the bits, and
    // interlacing adds 0x40: 3 with interlacing gives 0x80 + 0x40 + 3 = 0xC3.
    const Case cases[] = {{-1, false, 0x00}, {-1, true, 0x40}, {0, false, 0x80}, {7, false, 0x87}, {3, true, 0xC3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tableBits);
        Bytes out;
        AppendImageDescriptor(out, 1, 0x0203, 640, 360, c.tableBits, c.interlaced);
        EXPECT_EQ((Bytes{0x2C, 1, 0, 3, 2, 0x80, 2, 0x68, 1, c.flags}), out);
    }
}

TEST(GifBlocks, ColourTablePadsAndRoundsToAPowerOfTwo) {
    const uint32_t colours[] = {0xFF112233u, 0x00445566u, 0x80778899u};
    struct Case {
        size_t count, entries, wantEntries;
    };
    // The entry count is held to 2..256 and rounded up to a power of two, so 3 gives 4, 0 gives 2
    // and 1000 gives 256. Colours beyond the table are dropped, and missing ones are written as
    // black.
    const Case cases[] = {{3, 4, 4}, {3, 2, 2}, {1, 2, 2}, {3, 3, 4}, {3, 0, 2}, {3, 1000, 256}, {0, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " colours, " << c.entries << " entries");
        Bytes out;
        AppendColourTable(out, colours, c.count, c.entries);
        ASSERT_EQ(3 * c.wantEntries, out.size());
        for (size_t i = 0; i < c.wantEntries; ++i) {
            const uint32_t want = i < c.count ? colours[i] : 0;
            EXPECT_EQ(static_cast<uint8_t>(want >> 16), out[3 * i]);
            EXPECT_EQ(static_cast<uint8_t>(want >> 8), out[3 * i + 1]);
            EXPECT_EQ(static_cast<uint8_t>(want), out[3 * i + 2]);
        }
    }
    // A field of n stands for 2^(n+1) entries: 5 colours need 8 entries, hence 2. Two entries are
    // the least a table can have, so 0 and 1 colours also give 0.
    const std::pair<size_t, int> bits[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {128, 6}, {129, 7}, {256, 7}};
    for (const auto& [colours, want] : bits) EXPECT_EQ(want, ColourTableBits(colours)) << colours;
}

TEST(GifBlocks, ApplicationExtensionWritesDataAsGiven) {
    const uint8_t id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The data already carries its own length byte, 3, and its closing zero. A length or
    // terminator added by the function would break the comparison.
    const uint8_t loop[] = {3, 1, 0, 0, 0};
    Bytes out;
    AppendApplicationExtension(out, id, sizeof id, loop, sizeof loop);
    Bytes want{0x21, 0xFF, 11};
    want.insert(want.end(), id, id + sizeof id);
    want.insert(want.end(), loop, loop + sizeof loop);
    EXPECT_EQ(want, out);
}

TEST(GifBlocks, SubBlockSequences) {
    struct Case {
        const char* name;
        Bytes data;
        bool valid;
    };
    // The longest block a length byte can describe: 255, then 255 data bytes, then the terminator,
    // 257 bytes in all.
    Bytes longBlock(1, 255);
    longBlock.resize(256, 7);
    longBlock.push_back(0);
    // A sequence is valid when stepping from length to length meets a zero length exactly on the
    // last byte. In {2, 0, 0, 0} the step over two data bytes lands on index 3, the end; in {1, 9,
    // 0, 0} the zero length comes at index 2, one byte too early.
    const Case cases[] = {
        {"terminator only", {0}, true},
        {"loop count", {3, 1, 0, 0, 0}, true},
        {"two blocks", {1, 9, 2, 8, 8, 0}, true},
        {"255-byte block", longBlock, true},
        {"empty", {}, false},
        {"no terminator", {3, 1, 0, 0}, false},
        {"block runs past the end", {5, 1, 2, 0}, false},
        {"bytes after terminator", {1, 9, 0, 0}, false},
        {"zero inside data is data", {2, 0, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsSubBlockSequence(c.data.data(), c.data.size())) << c.name;
    // An empty vector's data() may or may not be null, so the null pointer gets a check of its
    // own.
    EXPECT_FALSE(IsSubBlockSequence(nullptr, 0));
}

}  // namespace
