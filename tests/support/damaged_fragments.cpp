/*
 * Edits the first fragment's headers in place, so that its run claims many samples while every
 * size it can fall back on is zero. No box grows or shrinks, which keeps all offsets in the file
 * valid.
 */
#include "damaged_fragments.h"

namespace hx::test {
namespace {

constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kDefaultSizePresent = 0x000010;

// Writes big-endian over existing bytes; the four bytes from at on must lie inside the file.
void Put32(FileBytes* file, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Zeroes the default sample size of the track's "trex".
void NoDefaultSize(FileBytes* file, const Box& moov, uint32_t track_id) {
    const auto mvex = FindPath(*file, moov, "mvex");
    if (!mvex) return;
    for (const Box& trex : FindBoxes(ChildBoxes(*file, *mvex).boxes, "trex")) {
        ByteReader r = PayloadReader(*file, trex);
        ReadFullBoxHeader(r);
        // The size follows four 4-byte fields: version and flags, track id, description index and
        // duration.
        if (r.U32() == track_id && r.ok()) Put32(file, trex.payload() + 16, 0);
    }
}

}  // namespace

bool MakeRunOfEmptyDefaults(FileBytes* file, uint32_t count) {
    const BoxList top = ReadBoxes(*file, 0, file->size());
    const Box* moov = FindBox(top.boxes, "moov");
    const Box* moof = FindBox(top.boxes, "moof");
    if (!moov || !moof) return false;
    const auto tfhd = FindPath(*file, *moof, "traf/tfhd");
    const auto trun = FindPath(*file, *moof, "traf/trun");
    // Eight bytes hold the version, flags and sample count, which are overwritten below.
    if (!tfhd || !trun || trun->payloadSize() < 8) return false;
    ByteReader r = PayloadReader(*file, *tfhd);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    const uint32_t track_id = r.U32();
    // Optional fields before the default size: base data offset (8 bytes),
    // description index, default duration (4 each).
    const uint64_t at =
        tfhd->payload() + 8 + ((h.flags & 0x1) ? 8 : 0) + ((h.flags & 0x2) ? 4 : 0) + ((h.flags & 0x8) ? 4 : 0);
    if (h.flags & kDefaultSizePresent) Put32(file, at, 0);
    NoDefaultSize(file, *moov, track_id);
    ByteReader t = PayloadReader(*file, *trun);
    const FullBoxHeader run = ReadFullBoxHeader(t);
    // Clearing the per-sample flags makes readers use the defaults; the data offset keeps its flag
    // because its field stays in place.
    Put32(file, trun->payload(), uint32_t{run.version} << 24 | (run.flags & kDataOffsetPresent));
    Put32(file, trun->payload() + 4, count);
    return r.ok() && t.ok();
}

}  // namespace hx::test
