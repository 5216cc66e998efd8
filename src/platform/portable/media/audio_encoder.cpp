#include <algorithm>
#include <chrono>
#include <new>

#include "audio_encoder.h"
#include "av_result.h"
#include "codec_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace hx::media {
namespace {

const AVCodec* AacEncoder() { return avcodec_find_encoder_by_name("aac"); }

constexpr int kMaxChannels = 8;


// The rate the encoder runs at for input at sample_rate: that rate itself if
// the encoder takes it, else the next higher one it does; 0 if none.
int EncoderRate(int sample_rate) {
    const AVCodec* codec = AacEncoder();
    if (!codec) return 0;
    if (!codec->supported_samplerates) return sample_rate;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (*r >= sample_rate && (best == 0 || *r < best)) best = *r;
    return best;
}

}  // namespace

bool AudioEncoder::Supports(UINT32 sample_rate, UINT32 channels) {
    if (channels < 1 || channels > kMaxChannels || sample_rate < 8000 || sample_rate > 96000) return false;
    return EncoderRate(static_cast<int>(sample_rate)) > 0;
}

AudioEncoder::~AudioEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&encoder_);
}

HRESULT AudioEncoder::Open(const AudioFormat& format, Muxer* muxer) {
    muxer_ = muxer;
    channels_ = format.channels;
    input_rate_ = format.sample_rate;
    sample_rate_ = EncoderRate(format.sample_rate);
    if (sample_rate_ <= 0) return MF_E_INVALIDMEDIATYPE;
    if (sample_rate_ != input_rate_) resampler_.Init(input_rate_, sample_rate_, channels_);
    tolerance_ = sample_rate_ * 40 / 1000;
    least_lag_ = int64_t{sample_rate_} * kSoundLagMs / 1000;
    lag_allowance_ = least_lag_;  // no less later on
    const AVCodec* codec = AacEncoder();
    if (!codec) return MF_E_INVALIDMEDIATYPE;

    // The usual speaker layout for the channel count; where the encoder has
    // none for it, the channels go unnamed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        avcodec_free_context(&encoder_);
        encoder_ = avcodec_alloc_context3(codec);
        if (!encoder_) return E_OUTOFMEMORY;
        QuietenLog(encoder_);
        encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder_->sample_rate = sample_rate_;
        encoder_->time_base = AVRational{1, sample_rate_};
        encoder_->bit_rate = format.bit_rate;
        if (attempt == 0) {
            av_channel_layout_default(&encoder_->ch_layout, channels_);
        } else {
            av_channel_layout_uninit(&encoder_->ch_layout);
            encoder_->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            encoder_->ch_layout.nb_channels = channels_;
        }
        if (muxer->WantsGlobalHeader()) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int err = avcodec_open2(encoder_, codec, nullptr);
        if (err >= 0) break;
        if (attempt == 1) {
            ReportOpenFailure(muxer, "the AAC encoder could not be opened", err);
            return ResultFromAvError(err);
        }
    }
    frame_size_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    lead_ = std::max(0, encoder_->initial_padding);

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_ || !held_.Allocate()) return E_OUTOFMEMORY;
    frame_->format = encoder_->sample_fmt;
    frame_->nb_samples = frame_size_;
    frame_->sample_rate = sample_rate_;
    if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0) return E_OUTOFMEMORY;
    int err = av_frame_get_buffer(frame_, 0);
    if (err < 0) return ResultFromAvError(err);

    stream_ = muxer->AddStream(encoder_);
    return stream_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioEncoder::Write(const int16_t* values, size_t count, int64_t time) {
    // Blocks are joined and resampled in vectors of the standard library.
    try {
        return Place(values, count, time);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AudioEncoder::Place(const int16_t* values, size_t count, int64_t time) {
    // Values left over from the last block come first: interleaving runs on
    // across blocks.
    const int16_t* data = values;
    size_t total = count;
    if (!carry_.empty()) {
        joined_.assign(carry_.begin(), carry_.end());
        joined_.insert(joined_.end(), values, values + count);
        carry_.clear();
        data = joined_.data();
        total = joined_.size();
    }
    const size_t channels = static_cast<size_t>(channels_);
    int64_t frames = static_cast<int64_t>(total / channels);
    const int16_t* rest = data + static_cast<size_t>(frames) * channels;
    carry_.assign(rest, data + total);
    if (frames == 0) return S_OK;

    // Where the block's first whole frame falls on the timeline, in frames
    // at the encoder's rate.
    const int64_t carried = static_cast<int64_t>((total - count) / channels);
    const int64_t position = Position();
    int64_t start = time == kUntimed ? position : ToPosition(time) - carried * sample_rate_ / input_rate_;
    if (sample_rate_ != input_rate_) {
        resampled_.clear();
        resampler_.Process(data, frames, &resampled_);
        data = resampled_.data();
        frames = static_cast<int64_t>(resampled_.size() / channels);
    }
    last_sound_ = std::chrono::steady_clock::now();
    // A host whose sound comes later after its pictures than the allowance
    // minds gets more, so that only its first late blocks meet silence
    // already placed.
    if (time != kUntimed && latest_picture_ != INT64_MIN && latest_picture_ - start + least_lag_ > lag_allowance_)
        lag_allowance_ = std::min(latest_picture_ - start + least_lag_, int64_t{sample_rate_} * kMostSoundLagSeconds);
    int64_t skip = 0;
    if (!started_) {
        // The first block that reaches past the first picture sets the count
        // exactly: silence up to it, or its part before the picture cut off.
        if (start + frames <= 0) return S_OK;
        started_ = true;
        if (start > 0) {
            HRESULT hr = FillGap(start);
            if (FAILED(hr)) return hr;
        } else {
            skip = -start;
        }
    } else if (start - position > tolerance_ || (silence_taken_ && start > position)) {
        // After silence the sound was not there for, it starts at its own
        // time again, not within the leeway its blocks are joined with.
        HRESULT hr = FillGap(start - position);
        if (FAILED(hr)) return hr;
    } else if (position - start > tolerance_ || (silence_taken_ && position > start)) {
        skip = position - start;
    }
    if (skip >= frames) return S_OK;
    silence_taken_ = false;
    return Append(data + static_cast<size_t>(skip) * channels, frames - skip);
}

HRESULT AudioEncoder::Append(const int16_t* frames, int64_t count) {
    while (count > 0) {
        if (filled_ == 0) {
            int err = av_frame_make_writable(frame_);
            if (err < 0) return ResultFromAvError(err);
        }
        int take = static_cast<int>(std::min<int64_t>(count, frame_size_ - filled_));
        for (int c = 0; c < channels_; ++c) {
            float* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + filled_;
            if (frames) {
                const int16_t* in = frames + c;
                for (int i = 0; i < take; ++i) plane[i] = in[static_cast<size_t>(i) * channels_] * (1.0f / 32768.0f);
            } else {
                std::fill(plane, plane + take, 0.0f);
            }
        }
        if (frames) frames += static_cast<size_t>(take) * channels_;
        filled_ += take;
        count -= take;
        if (filled_ == frame_size_) {
            HRESULT hr = SendFrame();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT AudioEncoder::AppendSilence(int64_t count) { return Append(nullptr, count); }

HRESULT AudioEncoder::FillGap(int64_t count) {
    if (count <= int64_t{kMaxSilenceSeconds} * sample_rate_) return AppendSilence(count);
    // Longer gaps are skipped in the timeline instead of encoded: a time far
    // off must not keep the worker busy for hours. The frame under way is
    // completed with silence first; only the last frame may be short.
    if (filled_ > 0) {
        int64_t rest = frame_size_ - filled_;
        HRESULT hr = AppendSilence(rest);
        if (FAILED(hr)) return hr;
        count -= rest;
    }
    // A packet lasts until the next one: a silent frame goes in often
    // enough that none lasts longer than the file holds.
    const int64_t longest = Muxer::kLongestSampleSeconds * sample_rate_;
    while (count > longest + frame_size_) {
        position_ += longest;
        HRESULT hr = AppendSilence(frame_size_);
        if (FAILED(hr)) return hr;
        count -= longest + frame_size_;
    }
    position_ += count;
    return S_OK;
}

int64_t AudioEncoder::ToPosition(int64_t time) const {
    return av_rescale_rnd(time, sample_rate_, 10000000, AV_ROUND_NEAR_INF) - lead_;
}

HRESULT AudioEncoder::SilenceUpTo(int64_t position) {
    const int64_t gap = position - Position();
    if (gap <= 0) return S_OK;
    // Sound that comes later for a span the silence took is cut off there,
    // as sound that overlaps sound is.
    started_ = true;
    silence_taken_ = true;
    return FillGap(gap);
}

HRESULT AudioEncoder::KeepUpWith(int64_t picture_time) {
    const auto now = std::chrono::steady_clock::now();
    if (latest_picture_ == INT64_MIN) last_sound_ = now;
    const int64_t picture = ToPosition(picture_time);
    if (picture > latest_picture_) latest_picture_ = picture;
    // Sound is waited for as long in real time too: a host that commits its
    // pictures faster than they play, and its sound after them, loses none.
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - last_sound_).count();
    if (waited < lag_allowance_ * 1000000 / sample_rate_) return S_OK;
    return SilenceUpTo(picture - lag_allowance_);
}

HRESULT AudioEncoder::SendFrame() {
    frame_->nb_samples = filled_;
    frame_->pts = position_;
    int err = avcodec_send_frame(encoder_, frame_);
    position_ += filled_;
    filled_ = 0;
    if (err < 0) return ResultFromAvError(err);
    return Drain();
}

HRESULT AudioEncoder::Flush(int64_t end) {
    // The sound lasts as long as the pictures: a player that plays both
    // ends with them, and a track that never heard a sound is not a moment
    // of silence.
    const int64_t target = ToPosition(end);
    const bool skipped = target - Position() > int64_t{kMaxSilenceSeconds} * sample_rate_;
    HRESULT hr = SilenceUpTo(target);
    if (FAILED(hr)) return hr;
    // A gap skipped over needs a frame after it to last across; a track
    // still holds a frame of silence: players and editors take one without
    // samples badly.
    if (!started_ || skipped) {
        started_ = true;
        hr = AppendSilence(frame_size_);
        if (FAILED(hr)) return hr;
    }
    if (filled_ > 0) {
        HRESULT hr = SendFrame();
        if (FAILED(hr)) return hr;
    }
    int err = avcodec_send_frame(encoder_, nullptr);
    if (err < 0 && err != AVERROR_EOF) return ResultFromAvError(err);
    hr = Drain();
    if (FAILED(hr)) return hr;
    return held_.WriteLast(muxer_, stream_, encoder_);
}

HRESULT AudioEncoder::Drain() {
    for (;;) {
        int err = avcodec_receive_packet(encoder_, packet_);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
        if (err < 0) return ResultFromAvError(err);
        // The encoder's priming output plays in the lead, ahead of the
        // first sound: the stream starts at zero and needs no edit list,
        // which fragmented files cannot rely on.
        if (packet_->pts != AV_NOPTS_VALUE) packet_->pts += lead_;
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts += lead_;
        // A packet lasts until the next one, across a gap left out of the
        // timeline too: the file starts each fragment where the last
        // packet of the one before ends, and would pull the sound after a
        // gap back to before it.
        AVPacket* held = held_.held();
        if (held && packet_->dts != AV_NOPTS_VALUE && held->dts != AV_NOPTS_VALUE && packet_->dts > held->dts)
            held->duration = packet_->dts - held->dts;
        const HRESULT hr = held_.Replace(packet_, muxer_, stream_, encoder_);
        if (FAILED(hr)) return hr;
    }
}

}  // namespace hx::media
