// The headers of a movie box that its tracks' samples are read against: the
// movie's timescale, each track's identifier and timescale and the defaults
// its fragments rely on, and where each header's duration lies in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "boxes.h"
#include "fragment_samples.h"

namespace hx::mp4 {

// A movie, track or media header's duration field.
struct DurationField {
    uint64_t offset = 0;  // in the file
    bool wide = false;    // 64 bits
    uint64_t value = 0;
};

struct TrackHeaders {
    Box trak;
    uint32_t id = 0;
    uint32_t timescale = 0;
    SampleDefaults defaults;  // its trex's, if it has one
    DurationField track_duration, media_duration;
};

struct MovieHeaders {
    uint32_t timescale = 0;
    DurationField duration;
    std::vector<TrackHeaders> tracks;
};

// moov: the whole movie box, whose place in the file box gives. False for
// one without a movie header, a track, or a track's headers, for a
// timescale of 0 and for headers of a version not known.
bool ReadMovieHeaders(const uint8_t* moov, const Box& box, MovieHeaders* out);

}  // namespace hx::mp4
