// An MP4 file read whole: its top-level boxes, the movie box that players
// use, the movie fragments and the random access index.
#pragma once

#include <string>
#include <vector>

#include "mp4_boxes.h"
#include "mp4_fragments.h"
#include "mp4_movie.h"
#include "mp4_samples.h"

namespace hx::test {

struct Mp4File {
    std::string path;
    bool readable = false;  // the file could be opened
    FileBytes bytes;
    BoxList top;
    int moovCount = 0;
    Movie movie;  // the first top-level moov, as players take it
    Fragments fragments;
    std::vector<RandomAccessPoint> randomAccess;

    bool hasMovie() const { return moovCount > 0; }
    int count(const std::string& type) const;  // top-level boxes of a type
    // A track's samples as a player takes them: those of its sample tables,
    // then those of its fragments whose bytes the file holds.
    std::vector<Sample> samples(uint32_t trackId) const;
    // The top-level mdat whose payload holds [offset, offset + size), or null.
    const Box* mdatHolding(uint64_t offset, uint64_t size) const;
};

Mp4File ReadMp4File(const std::string& path);
// The same for bytes already read, such as a copy taken while recording.
Mp4File ParseMp4File(FileBytes bytes, const std::string& name = "");

}  // namespace hx::test
