#include "converted_pictures.h"

#include <algorithm>

#include "mapped_picture.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace hx::media {

ConvertedPictures::~ConvertedPictures() {
    for (AVFrame*& picture : pictures_) av_frame_free(&picture);
}

int ConvertedPictures::Open(int format, int width, int height, int64_t warm_up_takes, int extra) {
    format_ = format;
    width_ = width;
    height_ = height;
    warm_up_takes_ = warm_up_takes;
    most_extra_ = std::clamp(extra, 0, kMostExtra);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSteady; ++i) {
        const int place = Make();
        if (place < 0) return place;
        free_[free_count_++] = place;
    }
    return 0;
}

bool ConvertedPictures::CanMake() const {
    return taken_ < warm_up_takes_ && made_ < kSteady + most_extra_;
}

int ConvertedPictures::Make() {
    int place = 0;
    while (place < kMost && pictures_[place]) ++place;
    if (place == kMost) return AVERROR(ENOMEM);
    AVFrame* picture = av_frame_alloc();
    if (!picture) return AVERROR(ENOMEM);
    picture->format = format_;
    picture->width = width_;
    picture->height = height_;
    const int err = MapPictureBuffer(picture);
    if (err < 0) {
        av_frame_free(&picture);
        return err;
    }
    pictures_[place] = picture;
    most_made_ = std::max(most_made_, ++made_);
    return place;
}

void ConvertedPictures::WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return Room(); });
}

int ConvertedPictures::Take(int keep, bool live) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool grow = live && CanMake();
    ++taken_;
    bool released_last = false;
    for (;;) {
        ReleaseSpare(keep, live, &released_last);
        if (free_count_ > 0) break;
        if (grow && made_ < kSteady + most_extra_) {
            const int place = Make();
            if (place >= 0) return place;
            // Short of memory for one more, the encoder is waited for.
        }
        freed_.wait(lock, [this] { return free_count_ > 0; });
    }
    // The longest free, unless that is the one to keep and another is free.
    const int at = free_[free_first_] == keep && free_count_ > 1 ? 1 : 0;
    const int place = free_[(free_first_ + at) % kMost];
    if (at == 1) free_[(free_first_ + 1) % kMost] = free_[free_first_];
    free_first_ = (free_first_ + 1) % kMost;
    --free_count_;
    return place;
}

void ConvertedPictures::ReleaseSpare(int keep, bool live, bool* released_last) {
    if (live && taken_ <= warm_up_takes_) return;
    // A live picture keeps one free place. Once the encoder has had a
    // second warm-up's time and is still behind, it stays behind, and the
    // host waits for it however many places there are: then each picture
    // also lets the last free extra place go, once, and waits for the next
    // (one place fewer a picture, instead of a wait for all of them). One
    // that is not live waits for a steady place.
    const bool behind = live && taken_ > 2 * warm_up_takes_ && !*released_last;
    const int left = live ? 1 : 0;
    for (int i = 0; i < free_count_ && made_ > kSteady;) {
        const int place = free_[(free_first_ + i) % kMost];
        const bool last = free_count_ <= left;
        if (place < kSteady || place == keep || (last && !behind)) {
            ++i;
            if (last) break;
            continue;
        }
        if (last) *released_last = true;
        av_frame_free(&pictures_[place]);
        --made_;
        // The places after it move up by one.
        for (int j = i; j + 1 < free_count_; ++j)
            free_[(free_first_ + j) % kMost] = free_[(free_first_ + j + 1) % kMost];
        --free_count_;
        if (last) break;
    }
}

void ConvertedPictures::Give(int place) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_[(free_first_ + free_count_) % kMost] = place;
        ++free_count_;
    }
    freed_.notify_all();
}

int ConvertedPictures::Made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

int ConvertedPictures::MostMade() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_made_;
}

}  // namespace hx::media
