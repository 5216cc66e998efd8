// The x265-params an HEVC encoder is opened with (its log level, closed
// groups of pictures, the coding tools added to its preset, its constant
// quality, its threads and what small pictures need), and the room in the
// address space they were chosen for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::media {

// libx265 waits for every thread it starts without looking whether it
// started, its pool's workers run a NUMA helper that ends the process when
// it finds no memory, and it crashes when an allocation fails while it
// encodes. So the threads and pictures of an encoder get their room before
// it opens (its threads are seen to start first, thread_room.h), and that
// room stays promised to it, counted against every encoder opened after
// it, until it is destroyed.
class X265Params {
public:
    X265Params() = default;
    ~X265Params();
    X265Params(const X265Params&) = delete;
    X265Params& operator=(const X265Params&) = delete;

    // Chooses the parameters for pictures of width x height (the coded
    // size), rate a second: a worker pool of pool threads and
    // frame_threads frame threads where there is room for them; failing
    // that, no pool and as many frame threads as fit. With bit_rate 0, the
    // constant quality and the most it may spend. False, choosing nothing,
    // when not even one thread fits or the threads cannot be started.
    bool Choose(int width, int height, double rate, int64_t bit_rate, int pool, int frame_threads);
    const char* text() const { return text_; }

private:
    char text_[256] = {};
    size_t promised_ = 0;
};

}  // namespace hx::media
