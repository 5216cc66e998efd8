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
                if (keep_) kept_.assign(header_, header_ + header_size_);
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
        if (!have_movie_ && keep_) {
            movie_ = MovieHeaders{};
            have_movie_ = ReadMovieHeaders(kept_.data(), box_, &movie_);
            ends_.assign(movie_.tracks.size(), 0);
        }
    } else if (box_.type == FourCC("moof")) {
        fragment_ = box_;
        fragment_bytes_.swap(kept_);
        if (!keep_) fragment_bytes_.clear();
    } else if (box_.type == FourCC("mdat")) {
        // The fragment's samples are all in the file now.
        if (have_movie_ && !fragment_bytes_.empty()) AddFragment();
        fragment_bytes_.clear();
    }
}

void DeclaredLength::AddFragment() {
    std::vector<TrackSamples> samples(movie_.tracks.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].track_id = movie_.tracks[i].id;
        samples[i].defaults = movie_.tracks[i].defaults;
    }
    FragmentReader reader(&samples, at_);
    if (!reader.Add(fragment_, fragment_bytes_.data() + fragment_.header)) return;
    // Each track's headers first, then the movie's, the longest of them:
    // each write alone leaves lengths the file holds.
    uint64_t movie = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        TrackHeaders& t = movie_.tracks[i];
        if (samples[i].Count() > 0) ends_[i] = std::max(ends_[i], samples[i].decode_end);
        const uint64_t presented = RescaleDown(ends_[i], movie_.timescale, t.timescale);
        Update(&t.media_duration, ends_[i]);
        Update(&t.track_duration, presented);
        movie = std::max(movie, presented);
    }
    Update(&movie_.duration, movie);
}

void DeclaredLength::Update(DurationField* field, uint64_t duration) {
    if (lost_ || duration == field->value) return;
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
    field->value = duration;
}

}  // namespace hx::mp4
