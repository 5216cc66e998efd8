#include "regular_mp4.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "boxes.h"
#include "fragment_samples.h"
#include "movie_headers.h"

namespace hx::mp4 {
namespace {

// Limits on what is read into memory: far above what any recording needs.
constexpr uint64_t kMaxMovieBox = 64u << 20;
constexpr uint64_t kMaxFragmentBox = 64u << 20;
constexpr uint64_t kMaxFileType = 4096;

struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ByteReader Reader() const { return ByteReader(data, size); }
};

bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t count) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

int WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return ENOSPC;
        data += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

// Rounded up: an edit cut short by the coarser unit would hide the end of
// its last sample, and a short last picture entirely.
uint64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
    if (from == 0) return 0;
    const uint64_t whole = value / from, rest = value % from;
    if (whole > std::numeric_limits<uint64_t>::max() / (uint64_t{to} + 1)) return std::numeric_limits<uint64_t>::max();
    return whole * to + (rest * to + from - 1) / from;
}

// The brands of the file type box's payload (major, minor version, the
// compatible ones) that a regular file claims: a fragmented ISO file's
// claims to the fragments' brands become the base ones, and every other
// brand, QuickTime's 'qt  ' among them, stays the file's own. True when
// any changed.
bool RegularBrands(std::vector<uint8_t>* payload) {
    auto brand_at = [&](size_t at) {
        const uint8_t* p = payload->data() + at;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    bool changed = false;
    auto replace = [&](size_t at, uint32_t brand) {
        for (int i = 0; i < 4; ++i) (*payload)[at + i] = static_cast<uint8_t>(brand >> (24 - 8 * i));
        changed = true;
    };
    for (size_t at = 0; at + 4 <= payload->size(); at += at == 0 ? 8 : 4) {
        const uint32_t brand = brand_at(at);
        if (brand == FourCC("iso5") || (at == 0 && brand == FourCC("iso6"))) {
            replace(at, FourCC("isom"));
        } else if (brand == FourCC("iso6")) {
            replace(at, FourCC("iso2"));
        }
    }
    return changed;
}

// The parts of the early movie box that the new one is built from.
struct Track {
    Box trak;
    TrackSamples samples;
    uint32_t timescale = 0;
    uint64_t duration = 0;           // media time, the sum of the samples'
    uint64_t presentation_end = 0;   // media time after the last sample shown
    uint64_t movie_duration = 0;     // what the edit list presents, movie time
    ByteWriter edits;                // its edit box, if it has one
};

class MovieBuilder {
public:
    MovieBuilder(const std::vector<uint8_t>& moov, const Box& box) : moov_(moov), box_(box) {}

    // Finds the tracks and the defaults their fragments rely on.
    bool Read(std::vector<Track>* tracks);
    // The new movie box, for the tracks' gathered samples.
    bool Build(std::vector<Track>* tracks, ByteWriter* out);

private:
    Bytes Payload(const Box& b) const {
        return Bytes{moov_.data() + (b.Payload() - box_.offset), static_cast<size_t>(b.PayloadSize())};
    }
    Bytes Whole(const Box& b) const {
        return Bytes{moov_.data() + (b.offset - box_.offset), static_cast<size_t>(b.size)};
    }
    bool Children(const Box& parent, std::vector<Box>* children) const {
        const Bytes p = Payload(parent);
        return ReadChildren(p.data, p.size, parent.Payload(), children);
    }
    const Box* Child(const std::vector<Box>& boxes, uint32_t type) const {
        for (const Box& b : boxes)
            if (b.type == type) return &b;
        return nullptr;
    }
    void Copy(const Box& b, ByteWriter* out) const {
        const Bytes w = Whole(b);
        out->Append(w.data, w.size);
    }
    bool WriteTimed(const Box& b, uint64_t duration, ByteWriter* out) const;
    // The track's edits, and with them what it presents.
    bool PlanEdits(Track* track) const;
    bool WriteTrack(const Track& track, ByteWriter* out) const;
    bool WriteEdits(const Track& track, const Box* edts, uint64_t* presented, ByteWriter* out) const;
    bool WriteMedia(const Track& track, const Box& mdia, ByteWriter* out) const;
    bool WriteMediaInformation(const Track& track, const Box& minf, ByteWriter* out) const;
    bool WriteSampleTable(const Track& track, const Box& stbl, ByteWriter* out) const;

    const std::vector<uint8_t>& moov_;
    Box box_;
    uint32_t movie_timescale_ = 0;
};

bool MovieBuilder::Read(std::vector<Track>* tracks) {
    MovieHeaders headers;
    if (!ReadMovieHeaders(moov_.data(), box_, &headers)) return false;
    movie_timescale_ = headers.timescale;
    for (const TrackHeaders& h : headers.tracks) {
        Track track;
        track.trak = h.trak;
        track.timescale = h.timescale;
        track.samples.track_id = h.id;
        track.samples.defaults = h.defaults;
        tracks->push_back(std::move(track));
    }
    return true;
}

// Movie, track and media headers: the same fields up to the duration, but
// for the track's identifier and a reserved word in the track header.
bool MovieBuilder::WriteTimed(const Box& b, uint64_t duration, ByteWriter* out) const {
    ByteReader r = Payload(b).Reader();
    const uint32_t word = r.U32();
    const uint8_t version = static_cast<uint8_t>(word >> 24);
    const bool wide = version == 1;
    const uint64_t created = wide ? r.U64() : r.U32();
    const uint64_t modified = wide ? r.U64() : r.U32();
    const uint32_t first = r.U32();
    const uint32_t reserved = b.type == FourCC("tkhd") ? r.U32() : 0;
    wide ? r.U64() : r.U32();  // the old duration
    if (!r.Good() || version > 1) return false;
    const bool write_wide = wide || duration > std::numeric_limits<uint32_t>::max();
    const size_t start = out->BeginFull(b.type, write_wide ? 1 : 0, word & 0xFFFFFF);
    if (write_wide) {
        out->U64(created);
        out->U64(modified);
    } else {
        out->U32(static_cast<uint32_t>(created));
        out->U32(static_cast<uint32_t>(modified));
    }
    out->U32(first);
    if (b.type == FourCC("tkhd")) out->U32(reserved);
    write_wide ? out->U64(duration) : out->U32(static_cast<uint32_t>(duration));
    const Bytes p = Payload(b);
    out->Append(p.data + r.Position(), p.size - r.Position());
    out->End(start);
    return true;
}

bool MovieBuilder::Build(std::vector<Track>* tracks, ByteWriter* out) {
    uint64_t movie_duration = 0;
    // The tables' size, so that they are built in place and not regrown.
    size_t tables = 0;
    for (Track& t : *tracks) {
        const TrackSamples& s = t.samples;
        t.duration = s.decode_end - s.first_decode_time;
        t.presentation_end = s.PresentationEnd();
        tables += 4 * s.Count() + 8 * (s.durations.size() + s.composition_offsets.size() + s.chunks.size()) +
                  4 * s.sync_samples.size() + 12 * s.chunks.size();
    }
    tables += moov_.size() + 4096;
    std::vector<Box> top;
    if (!Children(box_, &top)) return false;
    // Track durations first: the movie header needs the longest.
    for (Track& t : *tracks) {
        if (!PlanEdits(&t)) return false;
        movie_duration = std::max(movie_duration, t.movie_duration);
    }
    out->Reserve(tables);
    const size_t moov = out->Begin(FourCC("moov"));
    for (const Box& b : top) {
        if (b.type == FourCC("mvhd")) {
            if (!WriteTimed(b, movie_duration, out)) return false;
        } else if (b.type == FourCC("trak")) {
            for (const Track& t : *tracks)
                if (t.trak.offset == b.offset && !WriteTrack(t, out)) return false;
        } else if (b.type != FourCC("mvex")) {
            Copy(b, out);
        }
    }
    out->End(moov);
    return true;
}

bool MovieBuilder::PlanEdits(Track* t) const {
    std::vector<Box> parts;
    if (!Children(t->trak, &parts)) return false;
    const Box* edts = Child(parts, FourCC("edts"));
    t->movie_duration = Rescale(t->presentation_end, movie_timescale_, t->timescale);
    if (!edts && t->samples.first_decode_time == 0) return true;
    return WriteEdits(*t, edts, &t->movie_duration, &t->edits);
}

bool MovieBuilder::WriteTrack(const Track& track, ByteWriter* out) const {
    std::vector<Box> parts;
    if (!Children(track.trak, &parts)) return false;
    const size_t trak = out->Begin(FourCC("trak"));
    for (const Box& b : parts) {
        if (b.type == FourCC("tkhd")) {
            if (!WriteTimed(b, track.movie_duration, out)) return false;
            out->Append(track.edits.Bytes().data(), track.edits.Bytes().size());
        } else if (b.type == FourCC("mdia")) {
            if (!WriteMedia(track, b, out)) return false;
        } else if (b.type != FourCC("edts")) {
            Copy(b, out);
        }
    }
    out->End(trak);
    return true;
}

bool MovieBuilder::WriteEdits(const Track& track, const Box* edts, uint64_t* presented, ByteWriter* out) const {
    struct Edit {
        uint64_t duration;
        int64_t media_time;
        uint32_t rate;
    };
    std::vector<Edit> edits;
    if (edts) {
        std::vector<Box> parts;
        if (!Children(*edts, &parts)) return false;
        if (const Box* elst = Child(parts, FourCC("elst"))) {
            ByteReader r = Payload(*elst).Reader();
            const bool wide = (r.U32() >> 24) == 1;
            const uint32_t count = r.U32();
            if (count > r.Remaining() / 12) return false;
            for (uint32_t i = 0; i < count; ++i) {
                Edit e;
                e.duration = wide ? r.U64() : r.U32();
                e.media_time = wide ? static_cast<int64_t>(r.U64()) : static_cast<int32_t>(r.U32());
                e.rate = r.U32();
                edits.push_back(e);
            }
            if (!r.Good()) return false;
        }
    }
    if (edits.empty()) edits.push_back(Edit{0, 0, 0x10000});
    // The fragments' media times count from zero, the finished tables from
    // the first sample's decode time: each edit moves with them. Media time
    // before the first picture shown holds nothing, and is written as the
    // empty time it is (players differ on whether a first picture fills it).
    if (track.samples.first_decode_time > uint64_t{std::numeric_limits<int64_t>::max()}) return false;
    const int64_t first = static_cast<int64_t>(track.samples.first_decode_time);
    const int64_t shown = std::max<int64_t>(0, track.samples.PresentationStart());
    std::vector<Edit> moved;
    for (Edit e : edits) {
        if (e.media_time < 0) {  // empty already
            moved.push_back(e);
            continue;
        }
        e.media_time -= first;
        if (e.media_time < shown) {
            const uint64_t gap = static_cast<uint64_t>(shown) - static_cast<uint64_t>(e.media_time);
            const uint64_t empty = Rescale(gap, movie_timescale_, track.timescale);
            if (e.duration != 0 && e.duration <= empty) {
                moved.push_back(Edit{e.duration, -1, 0x10000});
                continue;
            }
            moved.push_back(Edit{empty, -1, 0x10000});
            if (e.duration != 0) e.duration -= empty;
            e.media_time = shown;
        }
        moved.push_back(e);
    }
    edits = std::move(moved);
    // A fragmented file leaves the presented length open: it is what the
    // samples reach from where the edit starts.
    for (Edit& e : edits) {
        if (e.duration != 0 || e.media_time < 0) continue;
        const uint64_t from = static_cast<uint64_t>(e.media_time);
        e.duration = Rescale(track.presentation_end > from ? track.presentation_end - from : 0,
                             movie_timescale_, track.timescale);
    }
    uint64_t total = 0;
    bool wide = false;
    for (const Edit& e : edits) {
        total += e.duration;
        wide = wide || e.duration > std::numeric_limits<uint32_t>::max() ||
               e.media_time > std::numeric_limits<int32_t>::max();
    }
    *presented = total;
    const size_t box = out->Begin(FourCC("edts"));
    const size_t elst = out->BeginFull(FourCC("elst"), wide ? 1 : 0, 0);
    out->U32(static_cast<uint32_t>(edits.size()));
    for (const Edit& e : edits) {
        if (wide) {
            out->U64(e.duration);
            out->U64(static_cast<uint64_t>(e.media_time));
        } else {
            out->U32(static_cast<uint32_t>(e.duration));
            out->U32(static_cast<uint32_t>(static_cast<int32_t>(e.media_time)));
        }
        out->U32(e.rate);
    }
    out->End(elst);
    out->End(box);
    return true;
}

bool MovieBuilder::WriteMedia(const Track& track, const Box& mdia, ByteWriter* out) const {
    std::vector<Box> parts;
    if (!Children(mdia, &parts)) return false;
    const size_t box = out->Begin(FourCC("mdia"));
    for (const Box& b : parts) {
        if (b.type == FourCC("mdhd")) {
            if (!WriteTimed(b, track.duration, out)) return false;
        } else if (b.type == FourCC("minf")) {
            if (!WriteMediaInformation(track, b, out)) return false;
        } else {
            Copy(b, out);
        }
    }
    out->End(box);
    return true;
}

bool MovieBuilder::WriteMediaInformation(const Track& track, const Box& minf, ByteWriter* out) const {
    std::vector<Box> parts;
    if (!Children(minf, &parts)) return false;
    const size_t box = out->Begin(FourCC("minf"));
    for (const Box& b : parts) {
        if (b.type == FourCC("stbl")) {
            if (!WriteSampleTable(track, b, out)) return false;
        } else {
            Copy(b, out);
        }
    }
    out->End(box);
    return true;
}

bool MovieBuilder::WriteSampleTable(const Track& track, const Box& stbl, ByteWriter* out) const {
    // Tables that count samples belong to the fragments' samples; the
    // descriptions and group descriptions stay as they are.
    static const uint32_t kReplaced[] = {FourCC("stts"), FourCC("ctts"), FourCC("cslg"), FourCC("stss"),
                                         FourCC("stsz"), FourCC("stz2"), FourCC("stsc"), FourCC("stco"),
                                         FourCC("co64"), FourCC("sbgp"), FourCC("sdtp"), FourCC("stps"),
                                         FourCC("subs"), FourCC("saiz"), FourCC("saio"), FourCC("padb")};
    std::vector<Box> parts;
    if (!Children(stbl, &parts)) return false;
    const Box* stsd = Child(parts, FourCC("stsd"));
    if (!stsd) return false;
    const TrackSamples& s = track.samples;
    const size_t box = out->Begin(FourCC("stbl"));
    Copy(*stsd, out);

    size_t b = out->BeginFull(FourCC("stts"), 0, 0);
    out->U32(static_cast<uint32_t>(s.durations.size()));
    for (const Run<uint32_t>& run : s.durations) {
        out->U32(run.count);
        out->U32(run.value);
    }
    out->End(b);

    const auto& offsets = s.composition_offsets;
    if (std::any_of(offsets.begin(), offsets.end(), [](const Run<int32_t>& r) { return r.value != 0; })) {
        const bool negative =
            std::any_of(offsets.begin(), offsets.end(), [](const Run<int32_t>& r) { return r.value < 0; });
        b = out->BeginFull(FourCC("ctts"), negative ? 1 : 0, 0);
        out->U32(static_cast<uint32_t>(offsets.size()));
        for (const Run<int32_t>& run : offsets) {
            out->U32(run.count);
            out->U32(static_cast<uint32_t>(run.value));
        }
        out->End(b);
    }

    // Without a table every sample is a sync sample.
    if (s.sync_samples.size() != s.Count()) {
        b = out->BeginFull(FourCC("stss"), 0, 0);
        out->U32(static_cast<uint32_t>(s.sync_samples.size()));
        for (uint32_t n : s.sync_samples) out->U32(n);
        out->End(b);
    }

    // One entry wherever the samples per chunk change.
    std::vector<uint32_t> firsts;
    for (size_t i = 0; i < s.chunks.size(); ++i)
        if (i == 0 || s.chunks[i].samples != s.chunks[i - 1].samples ||
            s.chunks[i].description != s.chunks[i - 1].description)
            firsts.push_back(static_cast<uint32_t>(i));
    b = out->BeginFull(FourCC("stsc"), 0, 0);
    out->U32(static_cast<uint32_t>(firsts.size()));
    for (uint32_t i : firsts) {
        out->U32(i + 1);
        out->U32(s.chunks[i].samples);
        out->U32(s.chunks[i].description);
    }
    out->End(b);

    b = out->BeginFull(FourCC("stsz"), 0, 0);
    const bool uniform = s.Count() > 0 && std::all_of(s.sizes.begin(), s.sizes.end(),
                                                       [&](uint32_t v) { return v == s.sizes.front(); });
    out->U32(uniform ? s.sizes.front() : 0);
    out->U32(static_cast<uint32_t>(s.Count()));
    if (!uniform)
        for (uint32_t v : s.sizes) out->U32(v);
    out->End(b);

    const bool wide = std::any_of(s.chunks.begin(), s.chunks.end(), [](const Chunk& c) {
        return c.offset > std::numeric_limits<uint32_t>::max();
    });
    b = out->BeginFull(FourCC(wide ? "co64" : "stco"), 0, 0);
    out->U32(static_cast<uint32_t>(s.chunks.size()));
    for (const Chunk& c : s.chunks) wide ? out->U64(c.offset) : out->U32(static_cast<uint32_t>(c.offset));
    out->End(b);

    for (const Box& p : parts) {
        if (p.type == FourCC("stsd") || std::find(std::begin(kReplaced), std::end(kReplaced), p.type) != std::end(kReplaced))
            continue;
        Copy(p, out);
    }
    out->End(box);
    return true;
}

}  // namespace

int MakeRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    try {
        // The top level: file type, the early movie box, fragments and
        // their media data, perhaps an index of fragments.
        std::vector<Box> top;
        for (uint64_t offset = 0; offset < file_size;) {
            uint8_t header[16] = {};
            const size_t want = static_cast<size_t>(std::min<uint64_t>(16, file_size - offset));
            Box box;
            if (!ReadAt(fd, offset, header, want) || !ReadBoxHeader(header, want, offset, file_size, &box))
                return EINVAL;
            // A box that runs to the end of the file would take in the index
            // written after it.
            if (header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0) return EINVAL;
            top.push_back(box);
            offset = box.End();
        }
        const Box* moov_box = nullptr;
        for (const Box& b : top)
            if (b.type == FourCC("moov") && !moov_box) moov_box = &b;
        if (!moov_box || moov_box->size > kMaxMovieBox) return EINVAL;
        if (std::none_of(top.begin(), top.end(), [](const Box& b) { return b.type == FourCC("moof"); }))
            return 0;  // not fragmented
        std::vector<uint8_t> moov(static_cast<size_t>(moov_box->size));
        if (!ReadAt(fd, moov_box->offset, moov.data(), moov.size())) return EIO;

        MovieBuilder builder(moov, *moov_box);
        std::vector<Track> tracks;
        if (!builder.Read(&tracks)) return EINVAL;
        std::vector<TrackSamples> samples;
        for (Track& t : tracks) samples.push_back(t.samples);
        std::vector<uint8_t> fragment;
        FragmentReader fragments(&samples, file_size);
        for (const Box& b : top) {
            if (b.type != FourCC("moof")) continue;
            if (b.size > kMaxFragmentBox) return EINVAL;
            fragment.resize(static_cast<size_t>(b.PayloadSize()));
            if (!ReadAt(fd, b.Payload(), fragment.data(), fragment.size())) return EIO;
            if (!fragments.Add(b, fragment.data())) return EINVAL;
        }
        for (size_t i = 0; i < tracks.size(); ++i) tracks[i].samples = std::move(samples[i]);

        ByteWriter built;
        if (!builder.Build(&tracks, &built)) return EINVAL;
        auto retired = [](const Box& b) {
            return b.type == FourCC("moov") || b.type == FourCC("moof") || b.type == FourCC("mfra");
        };
        // Everything from the first retired box on is hidden at once in one
        // media data box written over its header: the file is then laid out
        // as the plainest regular MP4 is, file type, media data, index. The
        // boxes before it (the file type) stay where readers look first.
        const Box& hider = *std::find_if(top.begin(), top.end(), retired);
        if (hider.size < 16) return EINVAL;
        uint8_t head[16];
        if (!ReadAt(fd, hider.offset, head, sizeof head)) return EIO;
        static const uint8_t kFree[4] = {'f', 'r', 'e', 'e'};
        std::memcpy(head + 4, kFree, 4);
        std::vector<uint8_t> brands;
        const Box& first = top.front();
        if (first.type == FourCC("ftyp") && first.header == 8 && first.PayloadSize() <= kMaxFileType) {
            brands.resize(static_cast<size_t>(first.PayloadSize()));
            if (!ReadAt(fd, first.Payload(), brands.data(), brands.size())) return EIO;
            if (!RegularBrands(&brands)) brands.clear();
        }
        // 1. The new index goes after everything; readers take the early
        //    one and skip this.
        if (int err = WriteAt(fd, file_size, built.Bytes().data(), built.Bytes().size())) {
            (void)::ftruncate(fd, static_cast<off_t>(file_size));  // what part of it went out
            return err;
        }
        // 2. One write hides the early index and the fragments in media
        //    data: readers now see the new index alone, pointing into it.
        ByteWriter hidden;
        const uint64_t span = file_size - hider.offset;
        if (span <= std::numeric_limits<uint32_t>::max()) {
            hidden.U32(static_cast<uint32_t>(span));
            hidden.U32(FourCC("mdat"));
        } else {
            hidden.U32(1);
            hidden.U32(FourCC("mdat"));
            hidden.U64(span);
        }
        if (int err = WriteAt(fd, hider.offset, hidden.Bytes().data(), hidden.Bytes().size())) return err;
        // 3. Behind it, the fragments' headers are retired, and the file
        //    type given the brands a regular file has.
        for (const Box& b : top)
            if (retired(b) && b.offset != hider.offset)
                if (int err = WriteAt(fd, b.offset + 4, kFree, 4)) return err;
        if (!brands.empty())
            if (int err = WriteAt(fd, first.Payload(), brands.data(), brands.size())) return err;
        // 4. One write gives the early index its own size again, as free
        //    space: the fragments' media data boxes are in sight again, and
        //    the file is regular.
        return WriteAt(fd, hider.offset, head, sizeof head);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::length_error&) {
        return ENOMEM;
    }
}

}  // namespace hx::mp4
