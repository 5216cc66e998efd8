/*
 * Converts interleaved 16-bit sound between rates by stepping an integer position through the
 * input and blending the two frames around it. Init must run first; Process then carries the
 * position and the last input frame from call to call, so blocks join without a gap.
 */
#include "resampler.h"

namespace hx::media {

void LinearResampler::Init(int in_rate, int out_rate, int channels) {
    in_rate_ = in_rate;
    out_rate_ = out_rate;
    channels_ = channels;
    position_ = 0;
    has_previous_ = false;
    previous_.assign(static_cast<size_t>(channels), 0);
}

void LinearResampler::Process(const int16_t* in, int64_t n, std::vector<int16_t>* out) {
    if (n <= 0) return;
    const size_t ch = static_cast<size_t>(channels_);
    const int64_t total = n + (has_previous_ ? 1 : 0);
    auto at = [&](int64_t i, size_t c) -> int64_t {
        if (has_previous_) return i == 0 ? previous_[c] : in[static_cast<size_t>(i - 1) * ch + c];
        return in[static_cast<size_t>(i) * ch + c];
    };
    out->reserve(out->size() + static_cast<size_t>(n * out_rate_ / in_rate_ + 2) * ch);
    for (;;) {
        // From rate 2 to 3 at position 2, i is 0 and frac 2: samples 0 and 300 give 200.
        const int64_t i = position_ / out_rate_, frac = position_ % out_rate_;
        // Both neighbours must exist. Leaving here means position_ is at least (total - 1) *
        // out_rate_, so the subtraction after the loop cannot go negative.
        if (i + 1 >= total) break;
        for (size_t c = 0; c < ch; ++c) {
            const int64_t a = at(i, c), b = at(i + 1, c);
            out->push_back(static_cast<int16_t>(a + (b - a) * frac / out_rate_));
        }
        position_ += in_rate_;
    }
    // The last input frame becomes frame 0 of the next call.
    position_ -= (total - 1) * out_rate_;
    for (size_t c = 0; c < ch; ++c) previous_[c] = in[static_cast<size_t>(n - 1) * ch + c];
    has_previous_ = true;
}

}  // namespace hx::media
