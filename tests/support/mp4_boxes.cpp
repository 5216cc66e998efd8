/*
 * Splits a range of a file into boxes and finds boxes by type or by a path of types. ReadBoxes
 * does the parsing; ChildBoxes applies it to a container's payload and FindPath repeats that level
 * by level. Box positions count from the start of the file at every depth, so a Box can be used
 * with the file's bytes without its parent.
 */
#include "mp4_boxes.h"

#include <algorithm>

namespace hx::test {

BoxList ReadBoxes(const FileBytes& file, uint64_t begin, uint64_t end) {
    BoxList list;
    end = std::min<uint64_t>(end, file.size());
    uint64_t at = begin;
    while (at < end) {
        ByteReader reader(file.data() + at, static_cast<size_t>(end - at));
        Box box;
        box.offset = at;
        uint64_t size = reader.U32();
        box.type = reader.FourCC();
        box.headerSize = 8;
        if (size == 1) {
            size = reader.U64();
            box.headerSize = 16;
        } else if (size == 0) {
            // The box takes what is left of the range, header included.
            size = end - at;
        }
        if (box.type == "uuid") {
            reader.Skip(16);
            box.headerSize += 16;
        }
        if (!reader.ok()) {
            list.damage = "box header cut off at offset " + std::to_string(at);
            break;
        }
        // Without this stop a 64-bit size of 0 would leave at unchanged and the loop would never
        // end.
        if (size < box.headerSize) {
            list.damage = "box '" + box.type + "' at offset " + std::to_string(at) + " claims " +
                          std::to_string(size) + " bytes, less than its header";
            break;
        }
        // Clamping keeps later payload reads inside the range: a box claiming 100 bytes with 60
        // left gets size 60. It then reaches the end, so only the last box of a list can be
        // truncated.
        if (size > end - at) {
            box.truncated = true;
            size = end - at;
        }
        box.size = size;
        list.boxes.push_back(box);
        at += size;
    }
    return list;
}

BoxList ChildBoxes(const FileBytes& file, const Box& container, uint64_t skip) {
    // Also keeps ReadBoxes from starting beyond the container's end.
    if (skip > container.payloadSize()) return BoxList{{}, "box '" + container.type + "' too short for its fields"};
    return ReadBoxes(file, container.payload() + skip, container.end());
}

// The pointer leads into the caller's vector, which must outlive it.
const Box* FindBox(const std::vector<Box>& boxes, const std::string& type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

std::vector<Box> FindBoxes(const std::vector<Box>& boxes, const std::string& type) {
    std::vector<Box> found;
    for (const Box& box : boxes)
        if (box.type == type) found.push_back(box);
    return found;
}

std::optional<Box> FindPath(const FileBytes& file, const Box& container, const std::string& path) {
    Box current = container;
    size_t from = 0;
    while (from <= path.size()) {
        // For "edts/elst" slash is 4 and then, with no slash left, the path's length 9; from
        // becomes 10 and ends the loop.
        const size_t slash = std::min(path.find('/', from), path.size());
        const std::string type = path.substr(from, slash - from);
        const BoxList children = ChildBoxes(file, current);
        const Box* next = FindBox(children.boxes, type);
        if (!next) return std::nullopt;
        current = *next;
        from = slash + 1;
    }
    return current;
}

ByteReader PayloadReader(const FileBytes& file, const Box& box) {
    return ByteReader(file.data() + box.payload(), static_cast<size_t>(box.payloadSize()));
}

FullBoxHeader ReadFullBoxHeader(ByteReader& reader) {
    FullBoxHeader header;
    header.version = reader.U8();
    header.flags = reader.U24();
    return header;
}

}  // namespace hx::test
