// The movie box ("moov") of an MP4 file read into plain values: the movie
// header, each track's headers, edit list, sample description and sample
// tables, and the defaults that movie fragments fall back on ("mvex/trex").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp4_boxes.h"

namespace hx::test {

struct EditEntry {
    uint64_t segmentDuration = 0;  // movie timescale
    int64_t mediaTime = 0;         // media timescale; -1 for an empty edit
    double rate = 1;
};

struct TimeToSample {
    uint32_t count = 0;
    uint32_t delta = 0;
};

struct CompositionOffset {
    uint32_t count = 0;
    int64_t offset = 0;
};

struct SampleToChunk {
    uint32_t firstChunk = 0;  // 1-based
    uint32_t samplesPerChunk = 0;
    uint32_t descriptionIndex = 0;
};

// Which tables a track's sample table box holds, and what they say.
struct SampleTables {
    std::vector<std::string> boxes;  // the types found in "stbl", in order
    bool has(const std::string& type) const;

    std::vector<TimeToSample> stts;
    std::vector<CompositionOffset> ctts;
    std::vector<uint32_t> syncSamples;  // 1-based sample numbers from "stss"
    uint32_t constantSize = 0;          // stsz's sample_size; 0 when each is listed
    uint32_t sizeCount = 0;             // stsz's sample_count
    std::vector<uint32_t> sizes;
    std::vector<SampleToChunk> stsc;
    std::vector<uint64_t> chunkOffsets;  // from "stco" or "co64"
};

// "trex": what a fragment's samples are unless it says otherwise.
struct TrackExtends {
    uint32_t trackId = 0;
    uint32_t descriptionIndex = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

struct Track {
    uint32_t id = 0;
    std::string handler;        // "vide", "soun", ...
    uint64_t trackDuration = 0;  // tkhd, movie timescale
    uint32_t timescale = 0;      // mdhd
    uint64_t mediaDuration = 0;  // mdhd, media timescale
    bool hasEditList = false;
    std::vector<EditEntry> edits;
    std::string sampleEntry;               // "avc1", "hvc1", "mp4a", ...
    std::vector<std::string> entryBoxes;   // boxes inside the sample entry: "avcC", "colr", ...
    int width = 0, height = 0;             // visual sample entry
    int channels = 0, sampleRate = 0;      // audio sample entry
    int nalLengthSize = 0;                 // from avcC or hvcC; 0 for other codecs
    SampleTables tables;

    bool isVideo() const { return handler == "vide"; }
    bool isAudio() const { return handler == "soun"; }
};

struct Movie {
    Box box;
    uint32_t timescale = 0;  // mvhd
    uint64_t duration = 0;   // mvhd, movie timescale
    bool hasExtends = false;  // "mvex": the file is (or was meant to be) fragmented
    std::vector<TrackExtends> extends;
    std::vector<Track> tracks;
    std::vector<std::string> problems;  // what could not be read

    const Track* video() const;
    const Track* audio() const;
    const Track* track(uint32_t id) const;
    const TrackExtends* extendsFor(uint32_t trackId) const;
};

Movie ReadMovie(const FileBytes& file, const Box& moov);

}  // namespace hx::test
