// The places converted pictures wait in for the encoder. A few are kept
// for the whole recording, enough to ride out the encoder's bursts. An
// encoder starts slowly: over its first pictures it faults in hundreds of
// megabytes at 2160p and starts its threads, and takes a picture in up to
// ten times its usual time. During the warm-up, while no place is free,
// more places are made, within a budget, so that the host's frames go on
// being taken instead of waiting for the encoder; once the warm-up is over
// they go as the encoder catches up.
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
    // Room for the extra places of the warm-up: the most there can be,
    // whatever the budget allows.
    static constexpr int kMostExtra = 48;
    // Places always kept.
    static constexpr int kSteady = 3;
    static constexpr int kMost = kSteady + kMostExtra;

    ConvertedPictures() = default;
    ~ConvertedPictures();
    ConvertedPictures(const ConvertedPictures&) = delete;
    ConvertedPictures& operator=(const ConvertedPictures&) = delete;

    // Makes the steady places, for pictures of the format (an AVPixelFormat)
    // and size. The first warm_up_takes pictures are the warm-up, during
    // which up to extra_bytes of further places may be made. An AVERROR on
    // failure.
    int Open(int format, int width, int height, int64_t warm_up_takes, size_t extra_bytes);

    // Waits until a place is free, or may be made.
    void WaitForRoom();
    // The place for the next picture, once Take would not wait: the free
    // place that has been free longest, or a new one. Never the place of
    // `keep` while another is free. An AVERROR when none could be made.
    int Take(int keep);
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
    // After the warm-up, an extra place that is free while another one is
    // too goes.
    void ReleaseSpare(int keep);

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    AVFrame* pictures_[kMost] = {};
    int format_ = 0, width_ = 0, height_ = 0;
    int most_extra_ = 0;  // within the budget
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
