// GIF89a container blocks, appended to a byte vector. 16-bit fields are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::gif {

// "GIF89a".
void AppendHeader(std::vector<uint8_t>& out);

// Colour resolution 7 (8 bits), background 0, no aspect ratio; a global
// colour table of 2^(globalTableBits+1) entries follows when
// globalTableBits is 0..7, none for -1.
void AppendLogicalScreenDescriptor(std::vector<uint8_t>& out, uint16_t width, uint16_t height,
                                   int globalTableBits = -1);

// True when data[0..size) is a run of sub-blocks (length byte, then that many
// bytes) ending exactly with the zero-length terminator.
bool IsSubBlockSequence(const uint8_t* data, size_t size);

// 21 FF, idLen, the id bytes, then data as given: the caller passes complete
// sub-blocks including the terminator (e.g. 03 01 00 00 00 for a loop count
// of 0). idLen must fit in a byte.
void AppendApplicationExtension(std::vector<uint8_t>& out, const uint8_t* id, size_t idLen, const uint8_t* data,
                                size_t dataLen);

// delay in hundredths of a second; disposal 0..7 (masked); transparentIndex
// 0..255, or -1 for none (the flag is then clear).
void AppendGraphicControlExtension(std::vector<uint8_t>& out, uint16_t delay, int disposal, int transparentIndex);

// localTableBits 0..7 gives a local colour table of 2^(bits+1) entries;
// -1 means no local table.
void AppendImageDescriptor(std::vector<uint8_t>& out, uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                           int localTableBits, bool interlaced);

// Writes `entries` RGB triples (a power of two, 2..256; other values are
// rounded up into that range) from colours (0xAARRGGBB); entries past count
// are black.
void AppendColourTable(std::vector<uint8_t>& out, const uint32_t* colours, size_t count, size_t entries);

// The number of colour table bits field for a table holding `colours`
// entries: the smallest b with 2^(b+1) >= colours (0 for 2 or fewer).
int ColourTableBits(size_t colours);

// 0x3B.
void AppendTrailer(std::vector<uint8_t>& out);

}  // namespace hx::gif
