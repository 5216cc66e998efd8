/*
 * Turns movie fragments into a flat list of samples per track, with file offsets, decode times and
 * flags worked out. ReadFragments goes through moof, traf and trun in file order and carries two
 * running values, the data position and the decode time, from sample to sample. ReadRandomAccess
 * reads the index separately, and SampleAt joins the two by moof offset and the 1-based traf, trun
 * and sample numbers. Damage is collected in problems or flags, and what was read before it is
 * kept.
 */
#include "mp4_fragments.h"

namespace hx::test {
namespace {

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultDuration = 0x000008;
constexpr uint32_t kDefaultSize = 0x000010;
constexpr uint32_t kDefaultFlags = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// trun flags
constexpr uint32_t kDataOffset = 0x000001;
constexpr uint32_t kFirstSampleFlags = 0x000004;
constexpr uint32_t kSampleDuration = 0x000100;
constexpr uint32_t kSampleSize = 0x000200;
constexpr uint32_t kSampleFlags = 0x000400;
constexpr uint32_t kSampleCompositionOffset = 0x000800;

// The values in force for one traf, once trex defaults and the tfhd's own fields are merged.
struct TrackFragmentHeader {
    uint32_t trackId = 0;
    uint32_t flags = 0;
    uint64_t baseDataOffset = 0;
    uint32_t duration = 0, size = 0, sampleFlags = 0;
};

TrackFragmentHeader ReadTrackFragmentHeader(const FileBytes& file, const Box& tfhd, const Movie& movie) {
    ByteReader r = PayloadReader(file, tfhd);
    TrackFragmentHeader h;
    h.flags = ReadFullBoxHeader(r).flags;
    h.trackId = r.U32();
    // The trex defaults go in first so that the optional tfhd fields below can replace them.
    if (const TrackExtends* defaults = movie.extendsFor(h.trackId)) {
        h.duration = defaults->duration;
        h.size = defaults->size;
        h.sampleFlags = defaults->flags;
    }
    if (h.flags & kBaseDataOffset) h.baseDataOffset = r.U64();
    // Read only to step over it. The optional fields have no markers of their own, so they must be
    // read in exactly this order.
    if (h.flags & kDescriptionIndex) r.U32();
    if (h.flags & kDefaultDuration) h.duration = r.U32();
    if (h.flags & kDefaultSize) h.size = r.U32();
    if (h.flags & kDefaultFlags) h.sampleFlags = r.U32();
    return h;
}

}  // namespace

Fragments ReadFragments(const FileBytes& file, const std::vector<Box>& topLevel, const Movie& movie) {
    Fragments out;
    std::map<uint32_t, int64_t> nextDecodeTime;  // where a track fragment without tfdt begins
    for (const Box& moof : topLevel) {
        if (moof.type != "moof") continue;
        if (moof.truncated) {
            // A cut-off moof is not counted and gives no samples.
            out.lastCutOff = true;
            continue;
        }
        const uint32_t fragment = static_cast<uint32_t>(out.count++);
        const BoxList trafs = ChildBoxes(file, moof);
        // For a moof whose first traf has no usable header, this still gives the next one the
        // moof's start to count from.
        uint64_t previousDataEnd = moof.offset;
        uint32_t trafNumber = 0;
        for (const Box& traf : trafs.boxes) {
            if (traf.type != "traf") continue;
            ++trafNumber;
            const BoxList parts = ChildBoxes(file, traf);
            const Box* tfhd = FindBox(parts.boxes, "tfhd");
            if (!tfhd) {
                out.problems.push_back("fragment " + std::to_string(fragment) + ": traf without tfhd");
                continue;
            }
            const TrackFragmentHeader header = ReadTrackFragmentHeader(file, *tfhd, movie);
            // Where offsets count from: an explicit base, the moof, or (for
            // later track fragments of a moof without either) the end of
            // the data of the one before.
            uint64_t base = trafNumber == 1 ? moof.offset : previousDataEnd;
            // The later test wins: an explicit base offset overrides the moof flag, which
            // overrides the default.
            if (header.flags & kDefaultBaseIsMoof) base = moof.offset;
            if (header.flags & kBaseDataOffset) base = header.baseDataOffset;
            // A track not seen before starts at 0.
            int64_t time = nextDecodeTime[header.trackId];
            if (const Box* tfdt = FindBox(parts.boxes, "tfdt")) {
                ByteReader r = PayloadReader(file, *tfdt);
                const FullBoxHeader h = ReadFullBoxHeader(r);
                // A tfdt replaces the time carried over from the track's previous fragment, so
                // gaps between fragments are kept.
                time = static_cast<int64_t>(h.version == 1 ? r.U64() : r.U32());
            }
            std::vector<FragmentSample>& samples = out.tracks[header.trackId];
            // Runs without a data offset of their own go on where the run before ended.
            uint64_t dataAt = base;
            uint32_t trunNumber = 0;
            for (const Box& trun : parts.boxes) {
                if (trun.type != "trun") continue;
                ++trunNumber;
                ByteReader r = PayloadReader(file, trun);
                const FullBoxHeader h = ReadFullBoxHeader(r);
                const uint32_t count = r.U32();
                // The offset is signed and counts from the base, not from the previous run: base
                // 1000 with offset 200 starts the data at 1200, with -200 at 800.
                if (h.flags & kDataOffset) dataAt = base + static_cast<int32_t>(r.U32());
                const bool firstFlags = (h.flags & kFirstSampleFlags) != 0;
                const uint32_t firstSampleFlags = firstFlags ? r.U32() : 0;
                // The ok test ends the loop early when count claims more samples than the box
                // holds.
                for (uint32_t i = 0; i < count && r.ok(); ++i) {
                    FragmentSample s;
                    s.duration = (h.flags & kSampleDuration) ? r.U32() : header.duration;
                    s.size = (h.flags & kSampleSize) ? r.U32() : header.size;
                    s.flags = (h.flags & kSampleFlags) ? r.U32() : header.sampleFlags;
                    // Replaces the first sample's flags wherever they came from, so a run can open
                    // with a sync sample and have non-sync defaults for the others.
                    if (i == 0 && firstFlags) s.flags = firstSampleFlags;
                    if (h.flags & kSampleCompositionOffset) s.compositionOffset = static_cast<int32_t>(r.U32());
                    // Leaves before a half-read sample is stored or moves the position and time
                    // on.
                    if (!r.ok()) break;
                    s.sync = (s.flags & kSampleIsNonSync) == 0;
                    s.offset = dataAt;
                    s.decodeTime = time;
                    s.fragment = fragment;
                    s.moofOffset = moof.offset;
                    s.traf = trafNumber;
                    s.trun = trunNumber;
                    s.number = i + 1;
                    // A sample past the end of the file is still listed, so callers can tell a
                    // recording that stops in the middle of its data.
                    s.inFile = s.offset + s.size <= file.size();
                    dataAt += s.size;
                    // Decode time adds up durations only; the composition offset is kept apart.
                    // With time 9000 and durations of 3000 the samples start at 9000, 12000 and
                    // 15000.
                    time += s.duration;
                    samples.push_back(s);
                }
                if (!r.ok())
                    out.problems.push_back("fragment " + std::to_string(fragment) + ": trun cut short");
            }
            // The next fragment of this track without a tfdt begins here.
            nextDecodeTime[header.trackId] = time;
            previousDataEnd = dataAt;
        }
    }
    return out;
}

std::vector<RandomAccessPoint> ReadRandomAccess(const FileBytes& file, const Box& mfra) {
    std::vector<RandomAccessPoint> points;
    for (const Box& tfra : FindBoxes(ChildBoxes(file, mfra).boxes, "tfra")) {
        ByteReader r = PayloadReader(file, tfra);
        const FullBoxHeader h = ReadFullBoxHeader(r);
        const uint32_t trackId = r.U32();
        const uint32_t sizes = r.U32();
        // Three 2-bit fields each hold a byte count less one: 0x1B gives 2 bytes for traf, 3 for
        // trun and 4 for the sample number.
        const int trafBytes = static_cast<int>((sizes >> 4) & 3) + 1;
        const int trunBytes = static_cast<int>((sizes >> 2) & 3) + 1;
        const int sampleBytes = static_cast<int>(sizes & 3) + 1;
        const uint32_t count = r.U32();
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            RandomAccessPoint p;
            p.trackId = trackId;
            // Version 1 widens both the time and the moof offset to 64 bits.
            p.time = h.version == 1 ? r.U64() : r.U32();
            p.moofOffset = h.version == 1 ? r.U64() : r.U32();
            p.traf = static_cast<uint32_t>(r.Unsigned(trafBytes));
            p.trun = static_cast<uint32_t>(r.Unsigned(trunBytes));
            p.sample = static_cast<uint32_t>(r.Unsigned(sampleBytes));
            // An entry cut off by the end of the box is dropped.
            if (r.ok()) points.push_back(p);
        }
    }
    return points;
}

// Matches by position alone and leaves the entry's time out, so a caller can compare the two
// times. The pointer leads into fragments, which must outlive it.
const FragmentSample* SampleAt(const Fragments& fragments, const RandomAccessPoint& point) {
    auto track = fragments.tracks.find(point.trackId);
    if (track == fragments.tracks.end()) return nullptr;
    for (const FragmentSample& s : track->second)
        if (s.moofOffset == point.moofOffset && s.traf == point.traf && s.trun == point.trun &&
            s.number == point.sample)
            return &s;
    return nullptr;
}

}  // namespace hx::test
