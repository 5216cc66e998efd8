// Where the file written while recording is cut into fragments. A host
// killed mid-recording keeps every fragment written whole, so a fragment
// ends only where every picture before the cut is complete in display
// order: a cut between a picture and one shown before it but coded after it
// (the encoder reorders) leaves a hole in what a killed host keeps.
#pragma once

#include <cstdint>

namespace hx::media {

class FragmentCuts {
public:
    // Whether the fragment under way ends before this packet, which is
    // then counted into the next one. Times in microseconds; each stream's
    // packets come in decoding order. first: no fragment is out yet.
    bool Before(bool picture, int64_t dts, int64_t pts, bool key, bool first);

    // The first fragment goes out after this much coded picture: the
    // encoders hold a few pictures back, and a host killed a second in
    // keeps what came before.
    static constexpr int64_t kFirstFragment = 250000;
    // Later fragments are cut at a key frame, or at the first point after
    // this much where the pictures before are whole.
    static constexpr int64_t kFragment = 500000;
    // Sound ends a fragment on its own (once a picture is written) only
    // after this much more than the pictures would: pictures that stop
    // mid-group (a host that pauses) must not keep the sound that goes on
    // out of the file.
    static constexpr int64_t kSoundSlack = 500000;

private:
    bool pictures_ = false;  // in the fragment under way
    int64_t pictures_due_ = 0;  // when the pictures would end it
    bool any_cut_ = false;
    bool sound_ = false;
    int64_t sound_start_ = 0;
    bool any_picture_ = false;  // written at all
    int64_t latest_shown_ = 0;  // the latest presentation time written
};

}  // namespace hx::media
