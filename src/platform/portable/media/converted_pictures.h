// The places converted pictures wait in for the encoder. A few are kept
// for the whole recording, enough to ride out the encoder's bursts. An
// encoder starts slowly: over its first pictures it faults in hundreds of
// megabytes at 2160p and starts its threads, and takes a picture in up to
// ten times its usual time. During the warm-up, a live picture (one that
// came no sooner than its time) that finds no place free gets a new one,
// within a budget, so that a host rendering at its frame rate goes on
// being taken instead of waiting for the encoder. Once the warm-up is over
// the extra places go as the encoder catches up, and after twice its
// length one a picture while it is still behind; a host that runs ahead of
// its times, which waits for the encoder anyway, gets none and lets go of
// those made.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" {
struct AVFrame;
}

namespace hx::media {

class ConvertedPictures {
public:
    // The most extra places a warm-up may be allowed.
    static constexpr int kMostExtra = 16;
    // Places always kept.
    static constexpr int kSteady = 3;
    static constexpr int kMost = kSteady + kMostExtra;

    ConvertedPictures() = default;
    ~ConvertedPictures();
    ConvertedPictures(const ConvertedPictures&) = delete;
    ConvertedPictures& operator=(const ConvertedPictures&) = delete;

    // Makes the steady places, for pictures of the format (an AVPixelFormat)
    // and size. The first warm_up_takes pictures are the warm-up, during
    // which up to `extra` further places (at most kMostExtra) may be made.
    // An AVERROR on failure.
    int Open(int format, int width, int height, int64_t warm_up_takes, int extra);

    // Waits until a place is free, or may be made.
    void WaitForRoom();
    // The place for the next picture, waiting for one: the free place that
    // has been free longest, or a new one for a live picture during the
    // warm-up. Never the place of `keep` while another is free. An AVERROR
    // when none could be made.
    int Take(int keep, bool live);
    AVFrame* Picture(int place) const { return pictures_[place]; }
    // The place is free again (from the thread that sends the pictures).
    void Give(int place);

    // Places that exist now, and the most that ever did: for tests.
    int Made() const;
    int MostMade() const;

private:
    bool Room() const { return free_count_ > 0 || CanMake(); }
    bool CanMake() const;
    int Make();
    // Extra places that are free go, but `keep`: after the warm-up all
    // while another place is free, and after twice its length the last one
    // too, once a picture; for a picture that is not live, all.
    void ReleaseSpare(int keep, bool live, bool* released_last);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    AVFrame* pictures_[kMost] = {};
    int format_ = 0, width_ = 0, height_ = 0;
    int most_extra_ = 0;
    int64_t warm_up_takes_ = 0;
    int64_t taken_ = 0;
    // Free places in the order they were freed: a ring of free_count_ from
    // free_first_ on.
    int free_[kMost] = {};
    int free_first_ = 0;
    int free_count_ = 0;
    int made_ = 0;
    int most_made_ = 0;
};

}  // namespace hx::media
