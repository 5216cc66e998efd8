// Rate conversion for sound at a rate the AAC encoder does not take: linear
// interpolation onto the next rate it does. The rates supported natively
// are passed through untouched; this serves the odd ones in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::media {

class LinearResampler {
public:
    void Init(int in_rate, int out_rate, int channels);
    // Appends the frames that n interleaved input frames give; the last
    // input frame is kept to interpolate across into the next call.
    void Process(const int16_t* in, int64_t n, std::vector<int16_t>* out);

private:
    int64_t in_rate_ = 1;
    int64_t out_rate_ = 1;
    int channels_ = 1;
    // Position of the next output frame, in 1/out_rate_ of an input frame,
    // counted from the kept frame (or from the first input frame if none).
    int64_t position_ = 0;
    bool has_previous_ = false;
    std::vector<int16_t> previous_;
};

}  // namespace hx::media
