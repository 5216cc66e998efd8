// The audio stream: 16-bit PCM blocks timed against the picture, converted to
// planar float (and, at a rate AAC has no table entry for, to the next rate
// it has) and encoded to AAC in the encoder's fixed frame size.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "held_packet.h"
#include "muxer.h"
#include "resampler.h"
#include "stream_format.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace hx::media {

class AudioEncoder {
public:
    AudioEncoder() = default;
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // Whether PCM at this rate and channel count can be encoded.
    static bool Supports(UINT32 sample_rate, UINT32 channels);

    HRESULT Open(const AudioFormat& format, Muxer* muxer);
    // Takes count interleaved values that start at time (100-ns units from
    // the first picture; earlier audio is cut off). Values past the last
    // whole frame of channels wait for the next block.
    // A block at time kUntimed carries straight on from the last one.
    // E_OUTOFMEMORY when there was no memory to take it.
    HRESULT Write(const int16_t* values, size_t count, int64_t time);
    static constexpr int64_t kUntimed = INT64_MIN;
    // A picture at time (100-ns units from the first) was taken: sound that
    // has not come for what lies more than a moment before it is taken for
    // silence, so that the sound track keeps up with the pictures in every
    // fragment, a host that never sends sound (or stops) included.
    HRESULT KeepUpWith(int64_t picture_time);
    // Fills the sound with silence up to end (100-ns units, where the
    // pictures end) and drains the encoder into the muxer.
    HRESULT Flush(int64_t end);

    // Frames of samples placed on the timeline so far.
    int64_t Position() const { return position_ + filled_; }

private:
    // Write's work; may throw std::bad_alloc.
    HRESULT Place(const int16_t* values, size_t count, int64_t time);
    HRESULT Append(const int16_t* frames, int64_t count);
    HRESULT AppendSilence(int64_t count);
    // Moves the count on over a gap in the sound.
    HRESULT FillGap(int64_t count);
    static constexpr int kMaxSilenceSeconds = 30;
    // Silence from the count to position, where it is behind.
    HRESULT SilenceUpTo(int64_t position);
    // Where a time (100-ns units) falls in the count.
    int64_t ToPosition(int64_t time) const;
    // How far sound may lag the pictures, in their times and in real time
    // since the last sound, before its span is taken for silence: at first
    // kSoundLagMs, more once a host's sound has come later than that, up to
    // kMostSoundLagSeconds.
    static constexpr int kSoundLagMs = 500;
    static constexpr int kMostSoundLagSeconds = 10;
    HRESULT SendFrame();
    HRESULT Drain();

    int channels_ = 0;
    int input_rate_ = 0;
    int sample_rate_ = 0;  // the encoder's: the input's, or the next it takes
    int frame_size_ = 0;
    int64_t tolerance_ = 0;  // frames a block's time may stray from the count
    // The encoder's priming, in frames: the timeline runs this far ahead of
    // the sound, whose first frames the priming takes the place of.
    int64_t lead_ = 0;
    bool started_ = false;
    int64_t least_lag_ = 0;  // frames: kSoundLagMs
    int64_t lag_allowance_ = 0;  // frames
    bool silence_taken_ = false;  // the count ends in silence taken for sound that did not come
    int64_t latest_picture_ = INT64_MIN;  // in the count; none yet
    std::chrono::steady_clock::time_point last_sound_{};  // or the first picture's, before any
    int64_t position_ = 0;   // first frame of frame_
    int filled_ = 0;         // frames in frame_
    std::vector<int16_t> carry_;
    std::vector<int16_t> joined_;
    LinearResampler resampler_;  // only for rates the encoder does not take
    std::vector<int16_t> resampled_;
    Muxer* muxer_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    HeldPacket held_;
};

}  // namespace hx::media
