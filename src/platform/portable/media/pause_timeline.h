// The recording's one timeline: where a host time (100-ns units, the host's
// clock) lies in the file, the same for pictures and sound. It starts at the
// first picture. A pause of the whole recording (no sample of either stream)
// longer than kMaxPause is shortened to kMaxPause by cutting out its middle,
// so that both streams lose the same stretch at the same place and stay in
// step, and a sample of a stream that lags the other by up to half of
// kMaxPause still lands at its own time on either side of the cut. A pause
// of one stream while the other goes on is kept whole.
#pragma once

#include <cstdint>

namespace hx::media {

class PauseTimeline {
public:
    // The longest pause of the whole recording the file keeps.
    static constexpr int64_t kMaxPause = 50LL * 10000000;

    // The time of the first picture: file time 0.
    void Start(int64_t origin);
    // Where a sample at host time goes in the file. A time more than
    // kMaxPause after the latest one placed, by either stream, first cuts
    // that pause short. A time before the origin goes before 0, one inside
    // a cut onto the cut's start. Any int64_t is a valid time; the result
    // saturates, and is never INT64_MIN.
    int64_t Place(int64_t time);

private:
    // A stretch of the host's clock left out of the file, measured from the
    // origin, and everything left out up to its end.
    struct Cut {
        int64_t from = 0;
        int64_t to = 0;
        int64_t removed = 0;
    };
    // Cuts are remembered for the samples of a stream that lags behind the
    // other; one that lags across more of them than this is placed as if
    // the forgotten ones had been at the start of the recording.
    static constexpr int kRememberedCuts = 8;

    int64_t FileTime(int64_t since) const;

    int64_t origin_ = 0;
    int64_t head_ = 0;  // the latest time placed, from the origin
    int64_t forgotten_ = 0;  // left out by cuts no longer remembered
    Cut cuts_[kRememberedCuts];
    int cut_count_ = 0;  // oldest first
};

}  // namespace hx::media
