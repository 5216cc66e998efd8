// Samples as a demuxer sees them: where their bytes are, when they are
// decoded and shown, whether decoding may start at them. Expanded here from
// a track's sample tables; movie fragments give the same (mp4_fragments.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4_movie.h"

namespace hx::test {

struct Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
    int64_t decodeTime = 0;  // media timescale
    uint32_t duration = 0;
    int64_t compositionOffset = 0;
    bool sync = false;
    uint32_t chunk = 0;      // 1-based chunk of the sample tables; 0 in fragments

    int64_t presentationTime() const { return decodeTime + compositionOffset; }
};

// The samples of a track's tables, in decoding order. Tables that disagree
// with each other (counts that differ, a chunk table that does not cover the
// samples) are described in problems; as many samples as they allow are
// returned.
std::vector<Sample> TableSamples(const Track& track, std::vector<std::string>* problems);

}  // namespace hx::test
