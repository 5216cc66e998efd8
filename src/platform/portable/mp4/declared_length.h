// The length a fragmented MP4 declares, kept current while it is written.
// The muxer's early movie box says nothing of the fragments to come, and
// players that read it alone (GStreamer, a browser fetching the file
// without byte ranges) take the first fragments for the whole: a killed
// recording of a minute showed a second and a half. The bytes of the file
// are watched as they go out; after each complete fragment the movie
// header, the track headers and the media headers are given the length the
// file then holds, each field rewritten in place by one small write of its
// own, so a process that dies at any moment leaves a length no longer than
// what the file holds, and short of it by at most the last fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boxes.h"
#include "movie_headers.h"

namespace hx::mp4 {

class DeclaredLength {
public:
    // fd: the regular file, written from its first byte on.
    explicit DeclaredLength(int fd) : fd_(fd) {}

    // The next bytes of the file, already written, in order.
    void Written(const uint8_t* data, size_t size);
    // The writer moved to offset: anywhere but the end, and what follows is
    // not watched.
    void MovedTo(uint64_t offset) { lost_ = lost_ || offset != at_; }

private:
    uint32_t FirstWord() const;
    size_t HeaderSize() const;  // of the box whose header is being read
    void BoxDone();
    void AddFragment();
    void Update(DurationField* field, uint64_t duration);

    int fd_;
    bool lost_ = false;
    uint64_t at_ = 0;  // the file offset of the next byte
    uint8_t header_[16] = {};
    size_t header_size_ = 0;
    Box box_;                    // the top-level box being written
    bool in_box_ = false;        // its header read
    std::vector<uint8_t> kept_;  // the whole of it, when it is a movie box or fragment header
    bool keep_ = false;

    bool have_movie_ = false;
    MovieHeaders movie_;
    std::vector<uint64_t> ends_;  // each track's decode time after its last sample in the file
    Box fragment_;  // the latest fragment header, waiting for its media data
    std::vector<uint8_t> fragment_bytes_;
};

}  // namespace hx::mp4
