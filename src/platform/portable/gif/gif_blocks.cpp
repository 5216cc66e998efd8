/*
 * Serialises the fixed parts of a GIF file by pushing bytes onto the end of the caller's vector;
 * no state is kept between calls, so the order of the blocks is the caller's to get right. A
 * colour table has no header of its own: its size is announced by the descriptor written before
 * it, and both must be given the same bit count.
 */
#include "gif/gif_blocks.h"

#include <algorithm>

namespace hx::gif {

namespace {

// Low byte first: 320 (0x0140) goes out as 40 01.
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

void AppendHeader(std::vector<uint8_t>& out) {
    static const uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature);
}

void AppendLogicalScreenDescriptor(std::vector<uint8_t>& out, uint16_t width, uint16_t height,
                                   int globalTableBits) {
    AppendU16(out, width);
    AppendU16(out, height);
    // Colour resolution 7, and the global table's flag and size where there is one.
    out.push_back(static_cast<uint8_t>(globalTableBits < 0 ? 0x70 : 0xF0 | (globalTableBits & 7)));
    out.push_back(0);     // background colour index
    out.push_back(0);     // pixel aspect ratio
}

bool IsSubBlockSequence(const uint8_t* data, size_t size) {
    if (data == nullptr) return false;
    size_t pos = 0;
    while (pos < size) {
        const size_t length = data[pos];
        // The terminator must be the last byte. For 03 01 00 00 00, pos goes from 0 to 4, finds
        // length 0, and 4 + 1 equals the size.
        if (length == 0) return pos + 1 == size;
        // A length reaching past the end takes pos beyond size, so the loop stops and the answer
        // is false; empty data ends there too.
        pos += 1 + length;
    }
    return false;
}

void AppendApplicationExtension(std::vector<uint8_t>& out, const uint8_t* id, size_t idLen, const uint8_t* data,
                                size_t dataLen) {
    if (id == nullptr) idLen = 0;
    // Clamped before the length byte is written, so that byte and the number of id bytes copied
    // agree.
    idLen = std::min<size_t>(idLen, 255);
    out.push_back(0x21);
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(idLen));
    if (idLen != 0) out.insert(out.end(), id, id + idLen);
    if (data != nullptr && dataLen != 0) out.insert(out.end(), data, data + dataLen);
}

void AppendGraphicControlExtension(std::vector<uint8_t>& out, uint16_t delay, int disposal, int transparentIndex) {
    const bool transparent = transparentIndex >= 0 && transparentIndex <= 255;
    out.push_back(0x21);
    out.push_back(0xF9);
    out.push_back(4);
    // Disposal sits in bits 2 to 4, the transparency flag in bit 0: disposal 1 with a transparent
    // index gives 0x05.
    out.push_back(static_cast<uint8_t>(((disposal & 7) << 2) | (transparent ? 1 : 0)));
    AppendU16(out, delay);
    out.push_back(transparent ? static_cast<uint8_t>(transparentIndex) : 0);
    out.push_back(0);
}

void AppendImageDescriptor(std::vector<uint8_t>& out, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                           int localTableBits, bool interlaced) {
    out.push_back(0x2C);
    AppendU16(out, left);
    AppendU16(out, top);
    AppendU16(out, width);
    AppendU16(out, height);
    uint8_t flags = interlaced ? 0x40 : 0;
    // Bit 7 announces the table, the low three bits its size: 7 gives 0x87, a table of 256
    // entries.
    if (localTableBits >= 0) flags |= static_cast<uint8_t>(0x80 | (localTableBits & 7));
    out.push_back(flags);
}

void AppendColourTable(std::vector<uint8_t>& out, const uint32_t* colours, size_t count, size_t entries) {
    if (colours == nullptr) count = 0;
    // The table's size field can only say a power of two from 2 to 256.
    size_t size = 2;
    while (size < entries && size < 256) size <<= 1;
    // From here the rounded size counts: 5 becomes 8, and 300 becomes 256.
    entries = size;
    for (size_t i = 0; i < entries; ++i) {
        const uint32_t c = i < count ? colours[i] : 0;
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

int ColourTableBits(size_t colours) {
    // For 5 colours, 2 and 4 are too small and 8 is enough, so the result is 2. Above 256 it stays
    // at 7.
    int bits = 0;
    while (bits < 7 && (size_t{2} << bits) < colours) ++bits;
    return bits;
}

void AppendTrailer(std::vector<uint8_t>& out) { out.push_back(0x3B); }

}  // namespace hx::gif
