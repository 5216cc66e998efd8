// The box structure of MP4 files: each box is a 32-bit size (1: a 64-bit
// size follows the type; 0: the box runs to the end of its container), a
// four-character type (with a 16-byte extended type for "uuid"), then its
// payload, which for container boxes is more boxes. Full boxes begin their
// payload with a version byte and 24 bits of flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_reader.h"

namespace hx::test {

using FileBytes = std::vector<uint8_t>;

struct Box {
    std::string type;
    uint64_t offset = 0;      // of its size field, from the start of the file
    uint64_t size = 0;        // header included; what the file holds when truncated
    uint32_t headerSize = 0;  // 8, 16 with a 64-bit size, 16 more for "uuid"
    bool truncated = false;   // claims more bytes than its container holds

    uint64_t payload() const { return offset + headerSize; }
    uint64_t end() const { return offset + size; }
    uint64_t payloadSize() const { return size - headerSize; }
};

struct BoxList {
    std::vector<Box> boxes;
    // Set when a box header could not be read (a size smaller than its
    // header, or a header cut off): nothing after it was read.
    std::string damage;
};

// The boxes one after another in [begin, end) of the file's bytes.
BoxList ReadBoxes(const FileBytes& file, uint64_t begin, uint64_t end);
// The boxes inside a container, after skip bytes of its own fields (4 for a
// full box, 8 for "stsd", the sample entry's fields for a sample entry).
BoxList ChildBoxes(const FileBytes& file, const Box& container, uint64_t skip = 0);

// The first box of a type, or null.
const Box* FindBox(const std::vector<Box>& boxes, const std::string& type);
std::vector<Box> FindBoxes(const std::vector<Box>& boxes, const std::string& type);
// The box at the end of a path of types below a container ("mdia/minf/stbl").
// Only plain containers may lie on the way.
std::optional<Box> FindPath(const FileBytes& file, const Box& container, const std::string& path);

// A reader over a box's payload.
ByteReader PayloadReader(const FileBytes& file, const Box& box);

struct FullBoxHeader {
    uint8_t version = 0;
    uint32_t flags = 0;
};
// Reads the version and flags at the reader's position.
FullBoxHeader ReadFullBoxHeader(ByteReader& reader);

}  // namespace hx::test
