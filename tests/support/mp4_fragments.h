// Movie fragments: each "moof" holds a "traf" per track with a header
// ("tfhd": where the data is, defaults), the decode time of its first sample
// ("tfdt") and runs of samples ("trun"), whose fields fall back on the tfhd
// and then the movie's "trex" defaults. The random access index at the end
// of a fragmented file ("mfra/tfra") points at samples by fragment, track
// fragment, run and sample number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mp4_movie.h"
#include "mp4_samples.h"

namespace hx::test {

// The bit of a sample's flags that says decoding may not start there.
constexpr uint32_t kSampleIsNonSync = 0x00010000;

struct FragmentSample : Sample {
    uint32_t fragment = 0;    // 0-based, in file order
    uint64_t moofOffset = 0;
    uint32_t traf = 0;        // 1-based, as the random access index counts
    uint32_t trun = 0;
    uint32_t number = 0;
    uint32_t flags = 0;       // the sample flags in force, wherever they came from
    bool inFile = false;      // its bytes are all inside the file
};

struct Fragments {
    int count = 0;  // complete moof boxes read
    bool lastCutOff = false;  // a moof at the end that the file does not hold whole
    std::map<uint32_t, std::vector<FragmentSample>> tracks;  // by track ID, decoding order
    std::vector<std::string> problems;
};

// Reads every top-level moof, in file order.
Fragments ReadFragments(const FileBytes& file, const std::vector<Box>& topLevel, const Movie& movie);

struct RandomAccessPoint {
    uint32_t trackId = 0;
    uint64_t time = 0;
    uint64_t moofOffset = 0;
    uint32_t traf = 0, trun = 0, sample = 0;  // 1-based
};

// The entries of every "tfra" in an "mfra".
std::vector<RandomAccessPoint> ReadRandomAccess(const FileBytes& file, const Box& mfra);

// The fragment sample a random access entry names, or null.
const FragmentSample* SampleAt(const Fragments& fragments, const RandomAccessPoint& point);

}  // namespace hx::test
