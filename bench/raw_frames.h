// Frames of a raw top-down RGBA clip, turned into the bottom-up layout the
// library takes (the first row in memory is the bottom of the picture).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Reads frame after frame straight into the caller's buffer with its rows
// reversed, so the flip costs no pass of its own. After the clip's last
// frame it starts again from the first.
class BottomUpFrameReader {
public:
    BottomUpFrameReader(const std::string& path, int width, int height, int clipFrames);
    ~BottomUpFrameReader();
    BottomUpFrameReader(const BottomUpFrameReader&) = delete;
    BottomUpFrameReader& operator=(const BottomUpFrameReader&) = delete;

    bool ok() const { return fd_ >= 0; }
    size_t frameBytes() const { return rowBytes_ * static_cast<size_t>(height_); }
    // Fills frameBytes() bytes; false on a read error.
    bool Next(uint8_t* frame);

private:
    int fd_ = -1;
    int height_;
    size_t rowBytes_;
    int clipFrames_;
    int nextFrame_ = 0;
};

// The first `frames` frames of the clip, each already bottom-up; empty on error.
std::vector<std::vector<uint8_t>> LoadBottomUpFrames(const std::string& path, int width,
                                                     int height, int frames);

}  // namespace bench
