/*
 * Decodes box headers and splits a container's payload into its child boxes, relying on the header
 * check to keep each child inside it.
 */
#include "boxes.h"

namespace hx::mp4 {

bool ReadBoxHeader(const uint8_t* header, size_t available, uint64_t offset, uint64_t end, Box* box) {
    ByteReader r(header, available);
    uint64_t size = r.U32();
    box->type = r.U32();
    box->offset = offset;
    box->header = 8;
    if (size == 1) {
        size = r.U64();
        box->header = 16;
    } else if (size == 0) {
        size = end - offset;  // to the end of the file
    }
    box->size = size;
    // Comparing offset with end first keeps end - offset from counting after it wraps.
    return r.Good() && offset <= end && size >= box->header && size <= end - offset;
}

bool ReadChildren(const uint8_t* data, size_t size, uint64_t base, std::vector<Box>* boxes) {
    boxes->clear();
    size_t pos = 0;
    while (pos < size) {
        Box box;
        if (!ReadBoxHeader(data + pos, size - pos, base + pos, base + size, &box)) return false;
        boxes->push_back(box);
        // The accepted size is at least 8 and at most size - pos, so the walk advances and stops
        // exactly at size.
        pos += static_cast<size_t>(box.size);
    }
    return true;
}

}  // namespace hx::mp4
