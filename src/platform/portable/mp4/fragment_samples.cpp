/*
 * Turns movie fragments into entries of their tracks' tables. FragmentReader::Add walks each
 * fragment's boxes in order: a tfhd picks the track and its defaults, a tfdt sets the track's
 * clock through Continue, and ReadRun passes a trun's samples one by one to TrackSamples::Add.
 * Where the last run's data ended carries over to the next run, and one byte budget is shared by
 * all fragments. A failure leaves the samples added so far in the tables.
 */
#include "fragment_samples.h"

#include <algorithm>
#include <limits>

namespace hx::mp4 {
namespace {

// Track fragment header flags.
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultDuration = 0x000008;
constexpr uint32_t kDefaultSize = 0x000010;
constexpr uint32_t kDefaultFlags = 0x000020;
// Announces no field: it makes the fragment's first byte the base when the header gives none.
constexpr uint32_t kBaseIsMoof = 0x020000;
// Track run flags.
constexpr uint32_t kDataOffset = 0x000001;
constexpr uint32_t kFirstSampleFlags = 0x000004;
constexpr uint32_t kSampleDuration = 0x000100;
constexpr uint32_t kSampleSize = 0x000200;
constexpr uint32_t kSampleFlags = 0x000400;
constexpr uint32_t kCompositionOffset = 0x000800;
// In sample flags: the sample cannot start decoding.
constexpr uint32_t kNonSync = 0x00010000;

// a + b, held within the range: the times of a damaged file can be anything.
int64_t HeldSum(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t HeldProduct(uint32_t a, uint32_t b) {
    const uint64_t product = uint64_t{a} * b;  // within 64 bits
    return product > uint64_t{std::numeric_limits<int64_t>::max()} ? std::numeric_limits<int64_t>::max()
                                                                    : static_cast<int64_t>(product);
}

// A decode time that the samples before it do not reach (or pass) moves the
// last sample's end there: a regular file knows times only as durations.
void Continue(TrackSamples* track, uint64_t decode_time) {
    if (!track->started) {
        track->started = true;
        track->first_decode_time = decode_time;
        track->decode_end = decode_time;
        return;
    }
    if (decode_time == track->decode_end || track->durations.empty()) return;
    // The unsigned difference, read as signed, is negative for a time before the end. With a last
    // duration of 3000 and an end of 90000, a time of 93000 gives 6000, 88000 gives 1000, and
    // 80000 gives -7000, which is held at 0 below.
    const int64_t moved =
        HeldSum(track->durations.back().value, static_cast<int64_t>(decode_time - track->decode_end));
    track->SetLastDuration(static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, std::numeric_limits<uint32_t>::max())));
    track->decode_end = decode_time;
}

}  // namespace

uint32_t TrackSamples::TypicalDuration() const {
    std::vector<Run<uint32_t>> tally(durations);
    // Sorting a copy brings runs of equal duration together, so their counts can be summed in one
    // pass. Since only a greater count replaces the winner, a tie goes to the shorter duration.
    std::sort(tally.begin(), tally.end(), [](const Run<uint32_t>& a, const Run<uint32_t>& b) { return a.value < b.value; });
    uint32_t typical = 0;
    uint64_t most = 0;
    for (size_t i = 0; i < tally.size();) {
        uint64_t count = 0;
        size_t j = i;
        for (; j < tally.size() && tally[j].value == tally[i].value; ++j) count += tally[j].count;
        if (count > most) {
            most = count;
            typical = tally[i].value;
        }
        i = j;
    }
    return typical;
}

// Samples that share a duration and a composition offset are shown in their
// decoding order, so of each such stretch only the last can end the
// presentation.
uint64_t TrackSamples::PresentationEnd() const {
    if (durations.empty()) return 0;
    const uint32_t period = TypicalDuration();
    int64_t decode = 0, end = 0;
    size_t d = 0, c = 0;
    // Both tables cover the same samples: Add extends each by one, and SetLastDuration only splits
    // a run. So composition_offsets is not empty here either.
    uint32_t d_left = durations[0].count, c_left = composition_offsets[0].count;
    while (d < durations.size() && c < composition_offsets.size()) {
        const uint32_t n = std::min(d_left, c_left);
        const uint32_t duration = durations[d].value;
        // No run has a count of 0, so n - 1 cannot wrap. Durations {3 of 1000} with offsets {1 of
        // 0, 2 of 500} make two stretches: the first ends at 1000, the second has its last sample
        // decoded at 2000, shown at 2500 and ended at 3500.
        const int64_t last = HeldSum(decode, HeldProduct(n - 1, duration));
        const int64_t shown = HeldSum(last, composition_offsets[c].value);
        end = std::max(end, HeldSum(shown, std::min(duration, period)));
        decode = HeldSum(last, duration);
        d_left -= n;
        c_left -= n;
        if (d_left == 0 && ++d < durations.size()) d_left = durations[d].count;
        if (c_left == 0 && ++c < composition_offsets.size()) c_left = composition_offsets[c].count;
    }
    return static_cast<uint64_t>(end);
}

void TrackSamples::Add(uint32_t size, uint32_t duration, int32_t composition, bool sync) {
    const int64_t decode = static_cast<int64_t>(decode_end - first_decode_time);
    const int64_t shown = HeldSum(decode, composition);
    // Tested before the size is stored: an empty table marks the first sample, whose time must
    // replace the initial 0 even when it is later.
    if (sizes.empty() || shown < shown_first_) shown_first_ = shown;
    sizes.push_back(size);
    if (sync) sync_samples.push_back(static_cast<uint32_t>(sizes.size()));
    if (!durations.empty() && durations.back().value == duration) {
        ++durations.back().count;
    } else {
        durations.push_back(Run<uint32_t>{1, duration});
    }
    if (!composition_offsets.empty() && composition_offsets.back().value == composition) {
        ++composition_offsets.back().count;
    } else {
        composition_offsets.push_back(Run<int32_t>{1, composition});
    }
    // Moved last, because the sample's own decode time is taken from the old end above.
    decode_end += duration;
}

// Needs at least one sample. A longer run is split, so {5 of 1000} given 3000 becomes {4 of 1000,
// 1 of 3000}. The caller must set decode_end itself, as Continue does.
void TrackSamples::SetLastDuration(uint32_t duration) {
    Run<uint32_t>& last = durations.back();
    if (last.value == duration) return;
    if (last.count == 1) {
        last.value = duration;
    } else {
        --last.count;
        durations.push_back(Run<uint32_t>{1, duration});
    }
}

struct FragmentReader::Header {
    TrackSamples* track = nullptr;
    SampleDefaults defaults;
    uint64_t base = 0;
};

// The vector is kept by pointer and by_id_ holds indexes into it, so it must outlive the reader
// and keep its order.
FragmentReader::FragmentReader(std::vector<TrackSamples>* tracks, uint64_t file_size)
    : tracks_(tracks), file_size_(file_size), bytes_left_(file_size) {
    for (size_t i = 0; i < tracks->size(); ++i) by_id_.emplace_back((*tracks)[i].track_id, i);
    std::sort(by_id_.begin(), by_id_.end());
}

// The first of the tracks with that ID.
TrackSamples* FragmentReader::Find(uint32_t id) const {
    // Pairs sort by ID and then by index, so searching from index 0 lands on the lowest index with
    // that ID.
    const auto at = std::lower_bound(by_id_.begin(), by_id_.end(), std::make_pair(id, size_t{0}));
    return at != by_id_.end() && at->first == id ? &(*tracks_)[at->second] : nullptr;
}

bool FragmentReader::ReadHeader(ByteReader r, const Box& moof, uint64_t previous_end, bool first_traf,
                                Header* h) const {
    const uint32_t flags = r.U32() & 0xFFFFFF;
    h->track = Find(r.U32());
    if (!h->track) return false;
    // The track's defaults are copied, so what this header overrides holds for its own runs alone.
    // The optional fields below must be read in this order, since each takes up space only when
    // its flag is set.
    h->defaults = h->track->defaults;
    if (flags & kBaseDataOffset) {
        h->base = r.U64();
    } else {
        // Without either flag, a later track fragment counts from where the data of the one before
        // it ended.
        h->base = (flags & kBaseIsMoof) || first_traf ? moof.offset : previous_end;
    }
    if (flags & kDescriptionIndex) h->defaults.description = r.U32();
    if (flags & kDefaultDuration) h->defaults.duration = r.U32();
    if (flags & kDefaultSize) h->defaults.size = r.U32();
    if (flags & kDefaultFlags) h->defaults.flags = r.U32();
    return r.Good();
}

// One run of samples; *data_end is where its data ends.
bool FragmentReader::ReadRun(ByteReader r, const Header& h, uint64_t* data_end) {
    TrackSamples& t = *h.track;
    const uint32_t word = r.U32();
    const uint8_t version = static_cast<uint8_t>(word >> 24);
    const uint32_t flags = word & 0xFFFFFF;
    const uint32_t count = r.U32();
    uint64_t offset = *data_end;
    // The offset is signed and may point before the base: 0xFFFFFF38 is -200, so a base of 5000
    // gives 4800. A sum below zero wraps to a huge position, which the bounds check in the loop
    // refuses.
    if (flags & kDataOffset) offset = h.base + static_cast<int64_t>(static_cast<int32_t>(r.U32()));
    const uint32_t first_flags = (flags & kFirstSampleFlags) ? r.U32() : h.defaults.flags;
    const size_t per_sample = 4 * (!!(flags & kSampleDuration) + !!(flags & kSampleSize) + !!(flags & kSampleFlags) +
                                   !!(flags & kCompositionOffset));
    // Checks the count before looping on it: with durations and sizes given, a sample takes 8
    // bytes, so 80 bytes left allow at most 10 samples. A run with no fields per sample is bounded
    // by the next check instead.
    if (!r.Good() || (per_sample && count > r.Remaining() / per_sample)) return false;
    // Samples whose sizes the run leaves to the defaults: so many of them
    // can be told at once whether the file holds them.
    if (!(flags & kSampleSize) && count > bytes_left_ / std::max<uint32_t>(h.defaults.size, 1)) return false;
    if (count == 0) return true;
    uint64_t position = offset;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t duration = (flags & kSampleDuration) ? r.U32() : h.defaults.duration;
        const uint32_t size = (flags & kSampleSize) ? r.U32() : h.defaults.size;
        uint32_t sample_flags = (flags & kSampleFlags) ? r.U32() : h.defaults.flags;
        // Lets a run mark its first sample alone as a sync sample while the others keep the
        // default flags; flags given per sample take precedence.
        if (i == 0 && !(flags & kSampleFlags)) sample_flags = first_flags;
        int32_t composition = 0;
        if (flags & kCompositionOffset) {
            const uint32_t raw = r.U32();
            // Unsigned in the first version of the box: offsets past 2^31
            // are no picture's.
            if (version == 0 && raw > uint32_t{std::numeric_limits<int32_t>::max()}) return false;
            composition = static_cast<int32_t>(raw);
        }
        // The position is compared first so that the subtraction cannot wrap. In a file of 1000
        // bytes, a sample at 900 may have 100 bytes but not 101.
        if (position > file_size_ || size > file_size_ - position) return false;
        const uint64_t takes = std::max<uint32_t>(size, 1);
        if (takes > bytes_left_) return false;
        bytes_left_ -= takes;
        position += size;
        t.Add(size, duration, composition, !(sample_flags & kNonSync));
    }
    // The samples of a run lie back to back, so the whole run is one chunk, added only once all of
    // them have passed.
    t.chunks.push_back(Chunk{offset, count, h.defaults.description});
    *data_end = position;
    return r.Good();
}

bool FragmentReader::Add(const Box& moof, const uint8_t* payload) {
    std::vector<Box> trafs;
    if (!ReadChildren(payload, static_cast<size_t>(moof.PayloadSize()), moof.Payload(), &trafs)) return false;
    uint64_t data_end = moof.offset;
    bool first_traf = true;
    for (const Box& traf : trafs) {
        if (traf.type != FourCC("traf")) continue;
        const uint8_t* traf_data = payload + (traf.Payload() - moof.Payload());
        std::vector<Box> parts;
        if (!ReadChildren(traf_data, static_cast<size_t>(traf.PayloadSize()), traf.Payload(), &parts)) return false;
        // Box offsets count from the start of the file, payload from the fragment's own payload,
        // hence the subtraction.
        auto bytes = [&](const Box& b) { return ByteReader(payload + (b.Payload() - moof.Payload()), b.PayloadSize()); };
        Header header;
        bool have_header = false;
        for (const Box& part : parts) {
            if (part.type == FourCC("tfhd")) {
                // Must run before data_end is overwritten below, as it still holds the end of the
                // previous track fragment's data.
                if (!ReadHeader(bytes(part), moof, data_end, first_traf, &header)) return false;
                have_header = true;
                data_end = header.base;
            } else if (part.type == FourCC("tfdt") && have_header) {
                ByteReader r = bytes(part);
                const uint8_t version = static_cast<uint8_t>(r.U32() >> 24);
                const uint64_t time = version == 1 ? r.U64() : r.U32();
                if (!r.Good()) return false;
                Continue(header.track, time);
            } else if (part.type == FourCC("trun") && have_header) {
                // Without a decode time, a fragment carries straight on.
                if (!header.track->started) Continue(header.track, 0);
                if (!ReadRun(bytes(part), header, &data_end)) return false;
            }
        }
        first_traf = false;
    }
    return true;
}

}  // namespace hx::mp4
