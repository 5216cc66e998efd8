/*
 * Changes when a fragmented track is decoded and shown by patching time fields straight into the
 * file's bytes. ForEachDecodeTime walks the fragments and hands a callback the position, width and
 * value of a matching track's tfdt time, while RetimeEdits handles the edit list. Fields are
 * overwritten at the width they already have, so no box moves and data offsets stay right.
 */
#include "fragment_retiming.h"

namespace hx::test {
namespace {

// Big-endian, as MP4 stores numbers: 0x0102 over 4 bytes becomes 00 00 01 02. The vector does not
// grow, so the field must already lie inside it.
void Put(FileBytes* file, uint64_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) (*file)[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The track a "tkhd" or "tfhd" names.
uint32_t TrackOf(const FileBytes& file, const Box& header) {
    ByteReader r = PayloadReader(file, header);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    // In a tkhd two times come before the track ID, 8 bytes each in version 1 and 4 otherwise; in
    // a tfhd the ID comes first.
    if (header.type == "tkhd") r.Skip(h.version == 1 ? 16 : 8);
    return r.U32();
}

bool RetimeEdits(FileBytes* file, const Box& elst, int64_t media_time) {
    ByteReader r = PayloadReader(*file, elst);
    const bool wide = ReadFullBoxHeader(r).version == 1;
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        r.Skip(wide ? 8 : 4);
        // Taken before the read below moves the reader past the field.
        const uint64_t at = elst.payload() + r.offset();
        const int64_t old = wide ? static_cast<int64_t>(r.U64()) : static_cast<int32_t>(r.U32());
        r.Skip(4);
        // A negative media time (-1) marks an empty edit, which shows no media and must stay as it
        // is.
        if (old >= 0) Put(file, at, static_cast<uint64_t>(media_time), wide ? 8 : 4);
    }
    return r.ok() && count > 0;
}

// Calls retime(at, wide, time) for the decode time of each of the track's
// fragments in file order; stops at the first false.
template <class Retime>
bool ForEachDecodeTime(const FileBytes& file, uint32_t track_id, Retime retime) {
    const BoxList top = ReadBoxes(file, 0, file.size());
    for (const Box& moof : FindBoxes(top.boxes, "moof")) {
        for (const Box& traf : FindBoxes(ChildBoxes(file, moof).boxes, "traf")) {
            const BoxList parts = ChildBoxes(file, traf);
            const Box* tfhd = FindBox(parts.boxes, "tfhd");
            const Box* tfdt = FindBox(parts.boxes, "tfdt");
            if (!tfhd || !tfdt || TrackOf(file, *tfhd) != track_id) continue;
            ByteReader r = PayloadReader(file, *tfdt);
            const bool wide = ReadFullBoxHeader(r).version == 1;
            const uint64_t time = wide ? r.U64() : r.U32();
            // The time follows 4 bytes of version and flags.
            if (!r.ok() || !retime(tfdt->payload() + 4, wide, time)) return false;
        }
    }
    return true;
}

}  // namespace

bool SetFragmentDecodeTime(FileBytes* file, uint32_t track_id, size_t fragment, uint64_t time) {
    size_t seen = 0;
    bool set = false;
    ForEachDecodeTime(*file, track_id, [&](uint64_t at, bool wide, uint64_t) {
        // True moves on to the next fragment; false ends the walk, also after a successful write,
        // so the result comes from set.
        if (seen++ != fragment) return true;
        if (!wide && time > 0xFFFFFFFFu) return false;
        Put(file, at, time, wide ? 8 : 4);
        set = true;
        return false;
    });
    return set;
}

bool RetimeFragmentedTrack(FileBytes* file, uint32_t track_id, uint64_t shift, int64_t media_time) {
    const BoxList top = ReadBoxes(*file, 0, file->size());
    const Box* moov = FindBox(top.boxes, "moov");
    if (!moov) return false;
    bool edited = false;
    for (const Box& trak : FindBoxes(ChildBoxes(*file, *moov).boxes, "trak")) {
        const auto tkhd = FindPath(*file, trak, "tkhd");
        const auto elst = FindPath(*file, trak, "edts/elst");
        if (tkhd && elst && TrackOf(*file, *tkhd) == track_id) edited = RetimeEdits(file, *elst, media_time);
    }
    bool shifted = false;
    const bool fits = ForEachDecodeTime(*file, track_id, [&](uint64_t at, bool wide, uint64_t time) {
        // A 32-bit time of 0xFFFFFFF0 shifted by 0x20 would wrap to 0x10, so the walk stops
        // instead.
        if (!wide && time + shift > 0xFFFFFFFFu) return false;
        Put(file, at, time + shift, wide ? 8 : 4);
        shifted = true;
        return true;
    });
    if (!fits) return false;
    // The walk also succeeds when it meets no fragment of the track, hence shifted.
    return edited && shifted;
}

}  // namespace hx::test
