// The samples that a fragmented MP4's movie fragments describe, gathered
// per track into the tables a regular file's index needs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "boxes.h"

namespace hx::mp4 {

// What a track's fragments leave unsaid.
struct SampleDefaults {
    uint32_t description = 1;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

// Samples that lie one after another in the file.
struct Chunk {
    uint64_t offset = 0;
    uint32_t samples = 0;
    uint32_t description = 1;
};

// So many samples in a row with the same value: the form of the duration
// and composition tables, and small for an hour of recording.
template <class T>
struct Run {
    uint32_t count;
    T value;
};

struct TrackSamples {
    uint32_t track_id = 0;
    SampleDefaults defaults;
    std::vector<uint32_t> sizes;
    std::vector<Run<uint32_t>> durations;
    std::vector<Run<int32_t>> composition_offsets;
    std::vector<uint32_t> sync_samples;  // numbered from 1
    std::vector<Chunk> chunks;
    bool started = false;
    uint64_t first_decode_time = 0;
    uint64_t decode_end = 0;  // decode time after the last sample

    size_t Count() const { return sizes.size(); }
    // The duration most samples have: one frame period of a picture track.
    uint32_t TypicalDuration() const;
    // Media time after the last sample shown, and where the first shown
    // starts, counted from the first sample's decode time. A sample is shown
    // for no longer than the typical duration: the one before a pause
    // lasts the pause in decoding order, and would otherwise hold the
    // presentation open that long after a picture shown later.
    uint64_t PresentationEnd() const;
    int64_t PresentationStart() const { return shown_first_; }

    // For the fragment reader: the next sample, and a new end for the last.
    void Add(uint32_t size, uint32_t duration, int32_t composition, bool sync);
    void SetLastDuration(uint32_t duration);

private:
    int64_t shown_first_ = 0;  // the earliest any sample is shown
};

// Gathers the samples of a file's movie fragments into its tracks' tables.
class FragmentReader {
public:
    // Samples must lie within the first file_size bytes, and take no more
    // of them together than the file has (a sample of no bytes counts as
    // one), so that a damaged fragment cannot make work or tables the file
    // could not describe.
    FragmentReader(std::vector<TrackSamples>* tracks, uint64_t file_size);

    // Adds the samples of the movie fragment box moof, whose payload is
    // given, to the tracks it names. False on a malformed fragment or one
    // naming a track not in tracks.
    bool Add(const Box& moof, const uint8_t* payload);

private:
    struct Header;
    TrackSamples* Find(uint32_t id) const;
    bool ReadHeader(ByteReader r, const Box& moof, uint64_t previous_end, bool first_traf, Header* h) const;
    bool ReadRun(ByteReader r, const Header& h, uint64_t* data_end);

    std::vector<TrackSamples>* tracks_;
    std::vector<std::pair<uint32_t, size_t>> by_id_;  // track ID, index; sorted
    uint64_t file_size_;
    uint64_t bytes_left_;  // of the file, for samples still to come
};

}  // namespace hx::mp4
