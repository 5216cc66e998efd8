/*
 * Loads a whole MP4 file and gathers its parts into one Mp4File, whose queries then join sample
 * tables and fragments. ParseMp4File does the parsing for files and for bytes in memory alike. An
 * unopened file comes back with readable false and nothing parsed.
 */
#include "mp4_file.h"

#include <fstream>
#include <iterator>

namespace hx::test {

int Mp4File::count(const std::string& type) const {
    int n = 0;
    for (const Box& box : top.boxes) n += box.type == type;
    return n;
}

std::vector<Sample> Mp4File::samples(uint32_t trackId) const {
    std::vector<Sample> all;
    if (const Track* track = movie.track(trackId)) {
        std::vector<std::string> ignored;
        all = TableSamples(*track, &ignored);
    }
    auto fragmented = fragments.tracks.find(trackId);
    if (fragmented != fragments.tracks.end())
        for (const FragmentSample& s : fragmented->second)
            if (s.inFile) all.push_back(s);
    return all;
}

const Box* Mp4File::mdatHolding(uint64_t offset, uint64_t size) const {
    // The last test matters for a size of 0, which would otherwise match at the very end of a box.
    for (const Box& box : top.boxes)
        if (box.type == "mdat" && offset >= box.payload() && offset + size <= box.end() && offset < box.end())
            return &box;
    return nullptr;
}

Mp4File ReadMp4File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Mp4File f;
        f.path = path;
        return f;
    }
    return ParseMp4File(FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), path);
}

Mp4File ParseMp4File(FileBytes bytes, const std::string& name) {
    Mp4File f;
    f.path = name;
    f.readable = true;
    f.bytes = std::move(bytes);
    f.top = ReadBoxes(f.bytes, 0, f.bytes.size());
    for (const Box& box : f.top.boxes) {
        if (box.type == "moov") {
            // Later moov boxes are counted but not read.
            if (f.moovCount++ == 0) f.movie = ReadMovie(f.bytes, box);
        } else if (box.type == "mfra" && !box.truncated) {
            const std::vector<RandomAccessPoint> points = ReadRandomAccess(f.bytes, box);
            f.randomAccess.insert(f.randomAccess.end(), points.begin(), points.end());
        }
    }
    // Runs after the loop because the fragments need the movie's trex defaults.
    f.fragments = ReadFragments(f.bytes, f.top.boxes, f.movie);
    return f;
}

}  // namespace hx::test
