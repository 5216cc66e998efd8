/*
 * Turns a top-down raw clip into bottom-up frames by letting the kernel scatter each file row
 * straight to its mirrored place in memory. The file is opened once in the constructor and each
 * read states its own offset, so nextFrame_ is the only position kept between calls.
 * LoadBottomUpFrames drives the same reader to gather frames and hands back nothing if one read
 * fails.
 */
#include "raw_frames.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bench {

BottomUpFrameReader::BottomUpFrameReader(const std::string& path, int width, int height,
                                         int clipFrames)
    : height_(height), rowBytes_(static_cast<size_t>(width) * 4), clipFrames_(clipFrames) {
    if (width > 0 && height > 0 && clipFrames > 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

BottomUpFrameReader::~BottomUpFrameReader() {
    if (fd_ >= 0) close(fd_);
}

bool BottomUpFrameReader::Next(uint8_t* frame) {
    if (fd_ < 0) return false;
    if (nextFrame_ == clipFrames_) nextFrame_ = 0;
    off_t offset = static_cast<off_t>(frameBytes()) * nextFrame_++;

    // File row r goes to memory row height-1-r, a batch of rows per call.
    std::vector<iovec> rows;
    rows.reserve(std::min(height_, IOV_MAX));
    int row = 0;
    while (row < height_) {
        rows.clear();
        // One preadv takes at most IOV_MAX rows, 1024 on Linux, so 2160 rows go in batches of
        // 1024, 1024 and 112.
        const int batch = std::min(height_ - row, IOV_MAX);
        for (int i = 0; i < batch; ++i) {
            // With 1080 rows, file row 0 lands in memory row 1079 and file row 1079 in memory row
            // 0.
            uint8_t* target = frame + rowBytes_ * static_cast<size_t>(height_ - 1 - (row + i));
            rows.push_back({target, rowBytes_});
        }
        const size_t wanted = rowBytes_ * static_cast<size_t>(batch);
        ssize_t got;
        do {
            got = preadv(fd_, rows.data(), batch, offset);
        } while (got < 0 && errno == EINTR);
        // Short reads only happen at end of file for regular files: an error here.
        if (got != static_cast<ssize_t>(wanted)) return false;
        offset += static_cast<off_t>(wanted);
        row += batch;
    }
    return true;
}

std::vector<std::vector<uint8_t>> LoadBottomUpFrames(const std::string& path, int width,
                                                     int height, int frames) {
    BottomUpFrameReader reader(path, width, height, frames);
    std::vector<std::vector<uint8_t>> all;
    if (!reader.ok()) return all;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame(reader.frameBytes());
        if (!reader.Next(frame.data())) return {};
        all.push_back(std::move(frame));
    }
    return all;
}

}  // namespace bench
