/*
 * Reads a movie box held in memory into MovieHeaders: first the movie header, then each track's
 * own headers, and last the fragment defaults, matched to the tracks by identifier. Offsets stay
 * file offsets throughout, so a duration can later be rewritten in place. On false, out may be
 * partly filled.
 */
#include "movie_headers.h"

namespace hx::mp4 {

bool ReadMovieHeaders(const uint8_t* moov, const Box& box, MovieHeaders* out) {
    // moov points at the box's own first byte, so with the box at 32 in the file, a payload at 48
    // is found at moov + 16.
    auto payload = [&](const Box& b) { return moov + (b.Payload() - box.offset); };
    auto reader = [&](const Box& b) { return ByteReader(payload(b), static_cast<size_t>(b.PayloadSize())); };
    auto children = [&](const Box& b, std::vector<Box>* boxes) {
        return ReadChildren(payload(b), static_cast<size_t>(b.PayloadSize()), b.Payload(), boxes);
    };
    auto child = [](const std::vector<Box>& boxes, uint32_t type) -> const Box* {
        for (const Box& b : boxes)
            if (b.type == type) return &b;
        return nullptr;
    };
    // Movie, track and media headers: the version, two times, a word (the
    // timescale or the track's identifier), for a track header a reserved
    // one, then the duration.
    auto timed = [&](const Box* b, uint32_t* word, DurationField* field) {
        // Takes a null box, so a header that Child lookup did not find fails here.
        if (!b) return false;
        ByteReader r = reader(*b);
        const uint8_t version = static_cast<uint8_t>(r.U32() >> 24);
        r.Skip(version == 1 ? 16 : 8);
        *word = r.U32();
        if (b->type == FourCC("tkhd")) r.U32();
        // Noted before the value is read, which moves the reader on. In version 0 the duration
        // lies 16 bytes into the payload, or 20 for a track header; in version 1, 24 or 28.
        field->offset = b->Payload() + r.Position();
        field->wide = version == 1;
        field->value = field->wide ? r.U64() : r.U32();
        return r.Good() && version <= 1;
    };

    std::vector<Box> top;
    if (!children(box, &top) || !timed(child(top, FourCC("mvhd")), &out->timescale, &out->duration) ||
        out->timescale == 0)
        return false;
    for (const Box& b : top) {
        if (b.type != FourCC("trak")) continue;
        TrackHeaders track;
        track.trak = b;
        std::vector<Box> parts, media;
        if (!children(b, &parts)) return false;
        const Box* mdia = child(parts, FourCC("mdia"));
        if (!mdia || !children(*mdia, &media) || !timed(child(parts, FourCC("tkhd")), &track.id, &track.track_duration) ||
            !timed(child(media, FourCC("mdhd")), &track.timescale, &track.media_duration) || track.timescale == 0)
            return false;
        out->tracks.push_back(track);
    }
    // Handled after the loop, so the defaults find their tracks whichever box comes first. A trex
    // that names no known track changes nothing.
    if (const Box* mvex = child(top, FourCC("mvex"))) {
        std::vector<Box> parts;
        if (!children(*mvex, &parts)) return false;
        for (const Box& p : parts) {
            if (p.type != FourCC("trex")) continue;
            ByteReader r = reader(p);
            r.U32();
            const uint32_t id = r.U32();
            SampleDefaults d;
            d.description = r.U32();
            d.duration = r.U32();
            d.size = r.U32();
            d.flags = r.U32();
            if (!r.Good()) return false;
            for (TrackHeaders& t : out->tracks)
                if (t.id == id) t.defaults = d;
        }
    }
    return !out->tracks.empty();
}

}  // namespace hx::mp4
