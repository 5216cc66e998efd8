#include "pause_timeline.h"

#include <limits>

namespace hx::media {
namespace {

// The earliest time handed out is one above INT64_MIN, which the encoders
// read as "no time".
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min() + 1;

// Saturates: a time far from the origin must not wrap around.
int64_t Difference(int64_t a, int64_t b) {
    int64_t d = 0;
    if (!__builtin_sub_overflow(a, b, &d)) return d < kEarliest ? kEarliest : d;
    return a > b ? kLatest : kEarliest;
}

}  // namespace

void PauseTimeline::Start(int64_t origin) {
    origin_ = origin;
    head_ = 0;
    forgotten_ = 0;
    cut_count_ = 0;
}

int64_t PauseTimeline::Place(int64_t time) {
    const int64_t since = Difference(time, origin_);
    // head_ is never below 0, so neither end of the cut can overflow, and
    // all cuts lie between 0 and since: what they leave out adds up to less
    // than since.
    if (Difference(since, head_) > kMaxPause) {
        Cut cut;
        cut.from = head_ + kMaxPause / 2;
        cut.to = since - kMaxPause / 2;
        cut.removed = (cut_count_ > 0 ? cuts_[cut_count_ - 1].removed : forgotten_) + (cut.to - cut.from);
        if (cut_count_ == kRememberedCuts) {
            forgotten_ = cuts_[0].removed;
            for (int i = 1; i < cut_count_; ++i) cuts_[i - 1] = cuts_[i];
            --cut_count_;
        }
        cuts_[cut_count_++] = cut;
    }
    if (since > head_) head_ = since;
    return FileTime(since);
}

int64_t PauseTimeline::FileTime(int64_t since) const {
    for (int i = cut_count_ - 1; i >= 0; --i) {
        const Cut& cut = cuts_[i];
        if (since >= cut.to) return since - cut.removed;
        if (since >= cut.from) return cut.from - (cut.removed - (cut.to - cut.from));
    }
    return Difference(since, forgotten_);
}

}  // namespace hx::media
