/*
 * Reads a moov box into a Movie: its header, tracks with their sample tables, and the defaults for
 * fragments. ReadMovie dispatches on the child boxes, and ReadTrack fills one Track through
 * helpers that each read one box. Reading goes on past damage where it can, and several of the
 * helpers leave a note in the movie's problems. Versions matter throughout, since version 1 of the
 * header boxes and the edit list widens times and durations to 64 bits.
 */
#include "mp4_movie.h"

#include <algorithm>

namespace hx::test {
namespace {

// Bytes of a sample entry's own fields before its boxes.
constexpr uint64_t kVisualEntryFields = 78;
// The same bytes ReadSampleDescription goes through for audio: 16 + 2 + 6 + 4 = 28.
constexpr uint64_t kAudioEntryFields = 28;

void Note(Movie* movie, const std::string& what) { movie->problems.push_back(what); }

void ReadMovieHeader(const FileBytes& file, const Box& box, Movie* movie) {
    ByteReader r = PayloadReader(file, box);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    r.Skip(h.version == 1 ? 16 : 8);  // creation and modification times
    movie->timescale = r.U32();
    movie->duration = h.version == 1 ? r.U64() : r.U32();
    if (!r.ok()) Note(movie, "mvhd cut short");
}

void ReadTrackHeader(const FileBytes& file, const Box& box, Track* track) {
    ByteReader r = PayloadReader(file, box);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    // Creation and modification times, as in the movie header.
    r.Skip(h.version == 1 ? 16 : 8);
    track->id = r.U32();
    // Reserved bytes between the track ID and the duration.
    r.Skip(4);
    // In the movie's timescale, unlike the media duration from the mdhd, which counts in the
    // track's own.
    track->trackDuration = h.version == 1 ? r.U64() : r.U32();
}

void ReadMediaHeader(const FileBytes& file, const Box& box, Track* track) {
    ByteReader r = PayloadReader(file, box);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    r.Skip(h.version == 1 ? 16 : 8);
    track->timescale = r.U32();
    track->mediaDuration = h.version == 1 ? r.U64() : r.U32();
}

void ReadHandler(const FileBytes& file, const Box& box, Track* track) {
    ByteReader r = PayloadReader(file, box);
    ReadFullBoxHeader(r);
    // A predefined field stands before the handler type.
    r.Skip(4);
    track->handler = r.FourCC();
}

void ReadEditList(const FileBytes& file, const Box& box, Track* track) {
    ByteReader r = PayloadReader(file, box);
    const FullBoxHeader h = ReadFullBoxHeader(r);
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        EditEntry e;
        e.segmentDuration = h.version == 1 ? r.U64() : r.U32();
        e.mediaTime = h.version == 1 ? static_cast<int64_t>(r.U64()) : static_cast<int32_t>(r.U32());
        // The rate is 16.16 fixed point with a signed whole part: 0x0001 and 0x8000 give 1.5.
        const int16_t whole = static_cast<int16_t>(r.U16());
        const uint16_t fraction = r.U16();
        e.rate = whole + fraction / 65536.0;
        // An entry cut short is not stored.
        if (r.ok()) track->edits.push_back(e);
    }
    // Set for an empty list too, so a box without entries differs from no box.
    track->hasEditList = true;
}

void ReadSampleDescription(const FileBytes& file, const Box& stsd, Track* track, Movie* movie) {
    const BoxList entries = ChildBoxes(file, stsd, 8);  // version, flags, entry count
    if (entries.boxes.empty()) {
        Note(movie, "track " + std::to_string(track->id) + ": stsd has no sample entry");
        return;
    }
    // Only the first entry is used, even when the box lists several.
    const Box& entry = entries.boxes.front();
    track->sampleEntry = entry.type;
    ByteReader r = PayloadReader(file, entry);
    uint64_t fields = 0;
    if (track->isVideo()) {
        // Width and height come after 24 bytes of other fields. The boxes inside the entry are
        // found from the fixed field count, not from where this reader stops.
        r.Skip(24);
        track->width = r.U16();
        track->height = r.U16();
        fields = kVisualEntryFields;
    } else if (track->isAudio()) {
        r.Skip(16);
        track->channels = r.U16();
        r.Skip(6);
        // The rate is 16.16 fixed point: 48000 is stored as 0xBB800000, and the shift drops the
        // fraction.
        track->sampleRate = static_cast<int>(r.U32() >> 16);
        fields = kAudioEntryFields;
    } else {
        // Other kinds of track keep just the entry's type, since the length of their fields is not
        // known here.
        return;
    }
    const BoxList children = ChildBoxes(file, entry, fields);
    for (const Box& child : children.boxes) {
        track->entryBoxes.push_back(child.type);
        ByteReader c = PayloadReader(file, child);
        if (child.type == "avcC") {
            c.Skip(4);
            // The low two bits hold the length less one, so a byte of 0xFF means 4-byte NAL
            // lengths.
            track->nalLengthSize = (c.U8() & 3) + 1;
        } else if (child.type == "hvcC") {
            // The same two bits stand further on in an hvcC, in its 22nd byte.
            c.Skip(21);
            track->nalLengthSize = (c.U8() & 3) + 1;
        }
        // A configuration box cut short leaves 0 instead of a length made from a missing byte.
        if (!c.ok()) track->nalLengthSize = 0;
    }
}

void ReadSampleTables(const FileBytes& file, const Box& stbl, Track* track, Movie* movie) {
    SampleTables& t = track->tables;
    const BoxList boxes = ChildBoxes(file, stbl);
    for (const Box& box : boxes.boxes) {
        // Types are recorded in file order, unknown ones included, which is what has() searches.
        t.boxes.push_back(box.type);
        if (box.type == "stsd") {
            ReadSampleDescription(file, box, track, movie);
            // An stsd holds boxes, not a plain table, so it has its own reader.
            continue;
        }
        ByteReader r = PayloadReader(file, box);
        ReadFullBoxHeader(r);
        if (box.type == "stsz") {
            t.constantSize = r.U32();
            t.sizeCount = r.U32();
            // With a constant size no table follows, and sizes stays empty while sizeCount still
            // tells the number of samples.
            if (t.constantSize == 0)
                for (uint32_t i = 0; i < t.sizeCount && r.ok(); ++i) t.sizes.push_back(r.U32());
        } else if (box.type == "stts" || box.type == "ctts" || box.type == "stss" || box.type == "stsc" ||
                   box.type == "stco" || box.type == "co64") {
            const uint32_t count = r.U32();
            // Never more entries than the box can hold: a damaged count
            // must not make the reader allocate for it.
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(count, r.remaining() / 4));
            for (uint32_t i = 0; i < limit && r.ok(); ++i) {
                if (box.type == "stts") {
                    // Read in a statement of its own to keep the count ahead of the value, as the
                    // box stores them.
                    const uint32_t n = r.U32();
                    t.stts.push_back({n, r.U32()});
                } else if (box.type == "ctts") {
                    const uint32_t n = r.U32();
                    // Version 1 offsets are signed; version 0 ones are
                    // unsigned, but writers put negative ones there too.
                    t.ctts.push_back({n, static_cast<int32_t>(r.U32())});
                } else if (box.type == "stss") {
                    t.syncSamples.push_back(r.U32());
                } else if (box.type == "stsc") {
                    SampleToChunk e;
                    e.firstChunk = r.U32();
                    e.samplesPerChunk = r.U32();
                    e.descriptionIndex = r.U32();
                    t.stsc.push_back(e);
                } else if (box.type == "stco") {
                    t.chunkOffsets.push_back(r.U32());
                } else {
                    t.chunkOffsets.push_back(r.U64());
                }
            }
            // Skips one byte more than there is to make the reader fail on purpose, so that the
            // check below notes the box. An stco claiming 10 entries with 16 bytes left gives 4
            // offsets and a note.
            if (limit != count) r.Skip(r.remaining() + 1);
        }
        if (!r.ok()) Note(movie, "track " + std::to_string(track->id) + ": " + box.type + " cut short");
    }
}

Track ReadTrack(const FileBytes& file, const Box& trak, Movie* movie) {
    Track track;
    const BoxList children = ChildBoxes(file, trak);
    // The header comes first because the notes made further on name the track by its ID.
    if (const Box* tkhd = FindBox(children.boxes, "tkhd")) ReadTrackHeader(file, *tkhd, &track);
    if (const Box* edts = FindBox(children.boxes, "edts")) {
        const BoxList edits = ChildBoxes(file, *edts);
        if (const Box* elst = FindBox(edits.boxes, "elst")) ReadEditList(file, *elst, &track);
    }
    const Box* mdia = FindBox(children.boxes, "mdia");
    if (!mdia) {
        Note(movie, "track " + std::to_string(track.id) + " has no mdia");
        // The track is still returned, with its ID and edit list, and so still appears in the
        // movie.
        return track;
    }
    const BoxList media = ChildBoxes(file, *mdia);
    if (const Box* mdhd = FindBox(media.boxes, "mdhd")) ReadMediaHeader(file, *mdhd, &track);
    // The handler is stored before the sample tables are read, whatever the order of boxes in the
    // file.
    if (const Box* hdlr = FindBox(media.boxes, "hdlr")) ReadHandler(file, *hdlr, &track);
    if (const std::optional<Box> stbl = FindPath(file, *mdia, "minf/stbl"))
        ReadSampleTables(file, *stbl, &track, movie);
    else
        Note(movie, "track " + std::to_string(track.id) + " has no minf/stbl");
    return track;
}

// These values apply to a fragment's samples when neither its tfhd nor its trun gives its own.
TrackExtends ReadTrackExtends(const FileBytes& file, const Box& trex) {
    ByteReader r = PayloadReader(file, trex);
    ReadFullBoxHeader(r);
    TrackExtends e;
    e.trackId = r.U32();
    e.descriptionIndex = r.U32();
    e.duration = r.U32();
    e.size = r.U32();
    e.flags = r.U32();
    return e;
}

}  // namespace

bool SampleTables::has(const std::string& type) const {
    return std::find(boxes.begin(), boxes.end(), type) != boxes.end();
}

// The first match in file order wins. Like the lookups below, it returns a pointer into the
// movie's own vector, which ends with the movie or a change to that vector.
const Track* Movie::video() const {
    for (const Track& t : tracks)
        if (t.isVideo()) return &t;
    return nullptr;
}

const Track* Movie::audio() const {
    for (const Track& t : tracks)
        if (t.isAudio()) return &t;
    return nullptr;
}

const Track* Movie::track(uint32_t id) const {
    for (const Track& t : tracks)
        if (t.id == id) return &t;
    return nullptr;
}

// Null means that no trex names the track; ReadTrackFragmentHeader then starts from zeros.
const TrackExtends* Movie::extendsFor(uint32_t trackId) const {
    for (const TrackExtends& e : extends)
        if (e.trackId == trackId) return &e;
    return nullptr;
}

Movie ReadMovie(const FileBytes& file, const Box& moov) {
    Movie movie;
    movie.box = moov;
    const BoxList children = ChildBoxes(file, moov);
    // Boxes read before the damage are still used below.
    if (!children.damage.empty()) Note(&movie, "moov: " + children.damage);
    for (const Box& box : children.boxes) {
        if (box.type == "mvhd") {
            ReadMovieHeader(file, box, &movie);
        } else if (box.type == "trak") {
            movie.tracks.push_back(ReadTrack(file, box, &movie));
        } else if (box.type == "mvex") {
            // Records the mvex itself, even when it holds no trex.
            movie.hasExtends = true;
            for (const Box& trex : FindBoxes(ChildBoxes(file, box).boxes, "trex"))
                movie.extends.push_back(ReadTrackExtends(file, trex));
        }
    }
    return movie;
}

}  // namespace hx::test
