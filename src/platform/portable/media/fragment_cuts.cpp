#include "fragment_cuts.h"

#include <algorithm>

namespace hx::media {

bool FragmentCuts::Before(bool picture, int64_t dts, int64_t pts, bool key, bool first) {
    bool cut = false;
    bool on_time = false;
    if (picture) {
        // Before a picture shown after everything written so far, what was
        // written is whole in display order: the encoders code no picture
        // after it that is shown before those.
        const bool whole = !any_picture_ || pts > latest_shown_;
        if (pictures_ && whole) {
            on_time = dts >= pictures_due_;
            cut = key || on_time;
        }
        latest_shown_ = any_picture_ ? std::max(latest_shown_, pts) : pts;
        any_picture_ = true;
    } else if (any_picture_ && sound_ && dts - sound_start_ >= (first ? kFirstFragment : kFragment) + kSoundSlack) {
        // Not before the first picture: the movie header needs its start.
        cut = true;
    }
    if (cut) pictures_ = sound_ = false;
    if (picture && !pictures_) {
        // A cut waits for the pictures before it to be whole: the next is
        // due on the half-second grid, so fragments stay half a second
        // long on average, unless the pictures stopped for longer.
        any_cut_ = any_cut_ || cut;
        const int64_t grid = pictures_due_ + kFragment;
        pictures_due_ = !any_cut_ ? dts + kFirstFragment : on_time && grid > dts ? grid : dts + kFragment;
        pictures_ = true;
    } else if (!picture && !sound_) {
        sound_ = true;
        sound_start_ = dts;
    }
    return cut;
}

}  // namespace hx::media
