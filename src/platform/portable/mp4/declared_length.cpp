#include "declared_length.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace hx::mp4 {
namespace {

// Far above what the muxer writes; a larger box is not watched.
constexpr uint64_t kMaxKeptBox = 64u << 20;

// Rounded down: the length declared is never more than the file holds.
uint64_t RescaleDown(uint64_t value, uint32_t to, uint32_t from) {
    if (from == 0) return 0;
    const uint64_t whole = value / from, rest = value % from;
    if (whole > std::numeric_limits<uint64_t>::max() / (uint64_t{to} + 1)) return std::numeric_limits<uint64_t>::max();
    return whole * to + rest * to / from;
}

}  // namespace

uint32_t DeclaredLength::FirstWord() const {
    return uint32_t{header_[0]} << 24 | uint32_t{header_[1]} << 16 | uint32_t{header_[2]} << 8 | header_[3];
}

// A size of 1 puts the real one in 64 bits after the type.
size_t DeclaredLength::HeaderSize() const { return header_size_ >= 4 && FirstWord() == 1 ? 16 : 8; }

void DeclaredLength::Written(const uint8_t* data, size_t size) {
    // Called from the muxer's output callback: nothing may leave it.
    try {
        while (size > 0 && !lost_) {
            if (!in_box_) {
                const size_t want = std::min(size, HeaderSize() - header_size_);
                std::memcpy(header_ + header_size_, data, want);
                header_size_ += want;
                data += want;
                size -= want;
                at_ += want;
                if (header_size_ < HeaderSize()) continue;
                // A box that runs to the end of the file has no end to wait for.
                if (FirstWord() == 0 || !ReadBoxHeader(header_, header_size_, at_ - header_size_,
                                                       std::numeric_limits<uint64_t>::max(), &box_)) {
                    lost_ = true;
                    break;
                }
                in_box_ = true;
                keep_ = (box_.type == FourCC("moov") || box_.type == FourCC("moof")) && box_.size <= kMaxKeptBox;
                kept_.clear();
            } else {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(size, box_.End() - at_));
                if (keep_) kept_.insert(kept_.end(), data, data + take);
                data += take;
                size -= take;
                at_ += take;
            }
            if (in_box_ && at_ == box_.End()) {
                BoxDone();
                in_box_ = false;
                header_size_ = 0;
            }
        }
    } catch (const std::bad_alloc&) {
        lost_ = true;
    } catch (const std::length_error&) {
        lost_ = true;
    }
}

void DeclaredLength::BoxDone() {
    if (box_.type == FourCC("moov")) {
        if (!have_movie_ && keep_) have_movie_ = ReadMovie();
    } else if (box_.type == FourCC("moof")) {
        fragment_ = box_;
        fragment_payload_.swap(kept_);
        if (!keep_) fragment_payload_.clear();
    } else if (box_.type == FourCC("mdat")) {
        // The fragment's samples are all in the file now.
        if (have_movie_ && !fragment_payload_.empty()) AddFragment();
        fragment_payload_.clear();
    }
}

bool DeclaredLength::ReadMovie() {
    const uint64_t base = box_.Payload();
    auto payload = [&](const Box& b) { return kept_.data() + (b.Payload() - base); };
    auto children = [&](const Box& b, std::vector<Box>* out) {
        return ReadChildren(payload(b), static_cast<size_t>(b.PayloadSize()), b.Payload(), out);
    };
    // Movie, track and media headers: the version, two times, then a word
    // (the timescale or the track's identifier), for a track header a
    // reserved one, and the duration.
    auto timed = [&](const Box& b, uint32_t* word, Field* field) {
        ByteReader r(payload(b), static_cast<size_t>(b.PayloadSize()));
        const uint8_t version = static_cast<uint8_t>(r.U32() >> 24);
        r.Skip(version == 1 ? 16 : 8);
        *word = r.U32();
        if (b.type == FourCC("tkhd")) r.U32();
        field->offset = b.Payload() + r.Position();
        field->wide = version == 1;
        field->written = field->wide ? r.U64() : r.U32();
        return r.Good() && version <= 1;
    };
    auto child = [](const std::vector<Box>& boxes, uint32_t type) -> const Box* {
        for (const Box& b : boxes)
            if (b.type == type) return &b;
        return nullptr;
    };
    std::vector<Box> top;
    if (!ReadChildren(kept_.data(), kept_.size(), base, &top)) return false;
    const Box* mvhd = child(top, FourCC("mvhd"));
    if (!mvhd || !timed(*mvhd, &movie_timescale_, &movie_header_) || movie_timescale_ == 0) return false;
    for (const Box& b : top) {
        if (b.type != FourCC("trak")) continue;
        std::vector<Box> parts, media;
        if (!children(b, &parts)) return false;
        const Box* tkhd = child(parts, FourCC("tkhd"));
        const Box* mdia = child(parts, FourCC("mdia"));
        if (!tkhd || !mdia || !children(*mdia, &media)) return false;
        const Box* mdhd = child(media, FourCC("mdhd"));
        TrackLength track;
        if (!mdhd || !timed(*tkhd, &track.id, &track.track_header) ||
            !timed(*mdhd, &track.timescale, &track.media_header) || track.timescale == 0)
            return false;
        tracks_.push_back(track);
    }
    if (const Box* mvex = child(top, FourCC("mvex"))) {
        std::vector<Box> parts;
        if (!children(*mvex, &parts)) return false;
        for (const Box& p : parts) {
            if (p.type != FourCC("trex")) continue;
            ByteReader r(payload(p), static_cast<size_t>(p.PayloadSize()));
            r.U32();
            const uint32_t id = r.U32();
            SampleDefaults d;
            d.description = r.U32();
            d.duration = r.U32();
            d.size = r.U32();
            d.flags = r.U32();
            if (!r.Good()) return false;
            for (TrackLength& t : tracks_)
                if (t.id == id) t.defaults = d;
        }
    }
    return !tracks_.empty();
}

void DeclaredLength::AddFragment() {
    std::vector<TrackSamples> samples(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) {
        samples[i].track_id = tracks_[i].id;
        samples[i].defaults = tracks_[i].defaults;
    }
    FragmentReader reader(&samples, at_);
    if (!reader.Add(fragment_, fragment_payload_.data())) return;
    // Each track's headers first, then the movie's, the longest of them:
    // each write alone leaves lengths the file holds.
    uint64_t movie = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        TrackLength& t = tracks_[i];
        if (samples[i].Count() > 0) t.end = std::max(t.end, samples[i].decode_end);
        const uint64_t presented = RescaleDown(t.end, movie_timescale_, t.timescale);
        Update(&t.media_header, t.end);
        Update(&t.track_header, presented);
        movie = std::max(movie, presented);
    }
    Update(&movie_header_, movie);
}

void DeclaredLength::Update(Field* field, uint64_t duration) {
    if (lost_ || duration == field->written) return;
    // A length the narrow field cannot hold stays at the last it could.
    if (!field->wide && duration > std::numeric_limits<uint32_t>::max()) return;
    uint8_t bytes[8];
    const size_t count = field->wide ? 8 : 4;
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(duration >> (8 * (count - 1 - i)));
    ssize_t n;
    do {
        n = ::pwrite(fd_, bytes, count, static_cast<off_t>(field->offset));
    } while (n < 0 && errno == EINTR);
    // A length not written stays shorter than the file: a later write
    // failure, not this one, fails the recording.
    if (n != static_cast<ssize_t>(count)) {
        lost_ = true;
        return;
    }
    field->written = duration;
}

}  // namespace hx::mp4
