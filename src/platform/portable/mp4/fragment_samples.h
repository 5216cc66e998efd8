// The samples that a fragmented MP4's movie fragments describe, gathered
// per track into the tables a regular file's index needs.
#pragma once

#include <cstdint>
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
    // Media time after the last sample shown, and where the first shown
    // starts, counted from the first sample's decode time.
    uint64_t PresentationEnd() const;
    int64_t PresentationStart() const { return shown_first_; }

    // For the fragment reader: the next sample, and a new end for the last.
    void Add(uint32_t size, uint32_t duration, int32_t composition, bool sync);
    void SetLastDuration(uint32_t duration);

private:
    uint64_t shown_before_last_ = 0;  // the latest end of the samples before the last
    int64_t last_shown_ = 0;          // where the last sample is shown
    int64_t shown_first_ = 0;         // the earliest any sample is shown
};

// Adds the samples of the movie fragment box moof, whose payload is given,
// to the tracks it names. Samples must lie within the first file_size bytes.
// False on a malformed fragment or one naming a track not in tracks.
bool AddFragment(const Box& moof, const uint8_t* payload, uint64_t file_size, std::vector<TrackSamples>* tracks);

}  // namespace hx::mp4
