#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "av_result.h"
#include "codec_log.h"
#include "encoder_threads.h"
#include "mapped_picture.h"
#include "open_recordings.h"
#include "thread_room.h"
#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace hx::media {
namespace {

// Samples carry their times in 100-ns units.
constexpr int64_t kSampleUnitsPerSecond = 10000000;

// The encoder's warm-up: the pictures of its first seconds at the declared
// rate, during which more converted pictures may wait for it: 8 up to
// 1080p (25 MB, so that 1080p H.264 stays under 300 MB), 16 above, where
// the encoder faults in more memory and warms up for longer (200 MB at
// 2160p, a fifth of what the recording holds besides).
constexpr int64_t kWarmUpSeconds = 2;
constexpr int kWarmUpPictures = 8;
constexpr int kLargeWarmUpPictures = 16;
constexpr int64_t kLargestSmallPicture = int64_t{1920} * 1088;
// How far ahead of the clock a live host's times may run (100-ns units):
// a host's frames come unevenly.
constexpr int64_t kLiveLead = kSampleUnitsPerSecond / 4;

// N*1000/1001 frames a second, with N*1000 ticks a second short enough that
// the longest sample the file holds still fits its 31 bits.
constexpr int kTelevisionFrameTicks = 1001;
bool IsTelevisionRate(int rate_num, int rate_den) {
    return rate_den == kTelevisionFrameTicks && rate_num % 1000 == 0 &&
           int64_t{rate_num} * Muxer::kLongestSampleSeconds <= std::numeric_limits<int32_t>::max();
}

// The encoder, and the file's video track, count time in a unit that divides
// the frame into whole ticks: a host whose times lie on the frame grid gets
// exactly equal picture durations, which editors need to see a constant rate.
// 90000 a second serves the common rates; a television rate of N*1000/1001
// counts N*1000 a second, 1001 ticks a frame; for others, the multiple of
// the rate nearest above it.
int TrackTimescale(int rate_num, int rate_den) {
    constexpr int64_t kPreferred = 90000;
    if (rate_num <= 0 || rate_den <= 0) return static_cast<int>(kPreferred);
    if (IsTelevisionRate(rate_num, rate_den)) return rate_num;
    if ((kPreferred * rate_den) % rate_num == 0) return static_cast<int>(kPreferred);
    const int64_t scale = int64_t{rate_num} * ((kPreferred + rate_num - 1) / rate_num);
    return scale <= std::numeric_limits<int>::max() ? static_cast<int>(scale) : static_cast<int>(kPreferred);
}

// The side the encoder codes: even for 4:2:0. libx265 refuses pictures
// under 16 samples a side: those are padded up.
int CodedSide(UINT32 v, bool hevc, int hevc_minimum) {
    const int even = static_cast<int>((v + 1) & ~1u);
    return hevc ? std::max(even, hevc_minimum) : even;
}

// 100-ns times hold no television frame exactly, a host clock of whole
// milliseconds misses it by up to one, and a host that counts its frames by
// a rounded rate (1/29.97 s) drifts off it by a little each frame: a time
// within a tenth of a frame of the grid goes onto it, so that every frame
// lasts exactly one frame.
int64_t OntoFrameGrid(int64_t ticks, int64_t frame) {
    const int64_t tolerance = frame / 10;
    // The ends of the range stay as they are: no time is moved past them.
    if (ticks < std::numeric_limits<int64_t>::min() + frame || ticks > std::numeric_limits<int64_t>::max() - frame)
        return ticks;
    int64_t past = ticks % frame;
    if (past < 0) past += frame;
    if (past <= tolerance) return ticks - past;
    if (frame - past <= tolerance) return ticks + (frame - past);
    return ticks;
}

}  // namespace

int VideoEncoder::ConversionThreads() {
    // The conversion is the one serial step ahead of the encoder's frame
    // threads, and at 1080p it alone would hold the worker to about 150
    // pictures a second. Slice threads lift it where processors are spare;
    // on a small or busy machine they only take time from the encoder.
    const long open = std::max(OpenRecording::Count(), 1L);
    const unsigned share = AllowedProcessorCount() / static_cast<unsigned>(open);
    return static_cast<int>(std::clamp(share / 3, 1u, 4u));
}

VideoEncoder::~VideoEncoder() {
    // Pictures still queued are let go unsent, before the encoder they
    // were for.
    sending_.Stop(false);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
}

HRESULT VideoEncoder::Open(const VideoFormat& format, Muxer* muxer) {
    format_ = format;
    muxer_ = muxer;
    const bool hevc = format.codec == VideoCodec::Hevc;
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec) return MF_E_INVALIDMEDIATYPE;
    encoder_ = avcodec_alloc_context3(codec);
    if (encoder_) QuietenLog(encoder_);
    packet_ = av_packet_alloc();
    if (!encoder_ || !packet_ || !held_.Allocate()) return E_OUTOFMEMORY;

    // 4:2:0 needs even sides, and neither format can crop by a single
    // sample there: a picture of another size is padded by repeating its
    // last column and row, and decodes that much larger.
    encoder_->width = CodedSide(format.width, hevc, 16);
    encoder_->height = CodedSide(format.height, hevc, 16);
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->time_base = AVRational{1, TrackTimescale(format.rate_num, format.rate_den)};
    encoder_->framerate = AVRational{format.rate_num, format.rate_den};
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    encoder_->gop_size = format.gop > 0 ? format.gop : -1;
    encoder_->bit_rate = format.bit_rate;
    encoder_->color_primaries = AVCOL_PRI_BT709;
    encoder_->color_trc = AVCOL_TRC_BT709;
    encoder_->colorspace = AVCOL_SPC_BT709;
    encoder_->color_range = AVCOL_RANGE_MPEG;
    encoder_->field_order = AV_FIELD_PROGRESSIVE;
    if (muxer->WantsGlobalHeader()) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (IsTelevisionRate(format.rate_num, format.rate_den)) frame_grid_ = kTelevisionFrameTicks;
    period_ = std::max<int64_t>(1, av_rescale_q(1, AVRational{format.rate_den, format.rate_num}, encoder_->time_base));
    interval_ = period_;

    const EncoderThreads threads = EncoderThreadsForNextOpen(format.codec, encoder_->width, encoder_->height);
    const int conversion_threads = ConversionThreads();
    AVDictionary* options = nullptr;
    if (hevc) {
        // superfast with the tools of x265_params.cpp: at the same bitrate it
        // looks as good as H.264 at superfast or better, and 1080p of games,
        // natural pictures and noise still keeps up on four cores.
        av_dict_set(&options, "preset", "superfast", 0);
        av_dict_set(&options, "profile", "main", 0);
        // libx265 sizes its pool from the machine, not from the process's
        // CPU set, so the pool is given its size. Short of room for its
        // threads and pictures, libx265 runs on fewer threads, or is not
        // opened.
        // Its constant quality (bitrate 0) is among the parameters.
        if (!x265_.Choose(encoder_->width, encoder_->height, av_q2d(encoder_->framerate), format.bit_rate, threads.pool,
                          threads.frame_threads)) {
            av_dict_free(&options);
            return E_OUTOFMEMORY;
        }
        av_dict_set(&options, "x265-params", x265_.text(), 0);
    } else {
        if (!ThreadsCanStart(threads.frame_threads + threads.lookahead_threads)) {
            av_dict_free(&options);
            return E_OUTOFMEMORY;
        }
        encoder_->thread_count = threads.frame_threads;
        // superfast rather than veryfast: live 1080p has to keep up on a
        // two-core machine; it still codes in High profile.
        av_dict_set(&options, "preset", "superfast", 0);
        av_dict_set(&options, "profile", "high", 0);
        // Left to itself x264 gives few frame threads a single lookahead
        // thread, which then paces the whole encoder at 1080p.
        // Written without allocating: the options already hold memory.
        // log=-1: libx264 formats none of its reports and statistics.
        char params[80];
        if (threads.sync_lookahead >= 0)
            std::snprintf(params, sizeof params, "log=-1:lookahead-threads=%d:sync-lookahead=%d",
                          threads.lookahead_threads, threads.sync_lookahead);
        else
            std::snprintf(params, sizeof params, "log=-1:lookahead-threads=%d", threads.lookahead_threads);
        av_dict_set(&options, "x264-params", params, 0);
        if (format.bit_rate == 0) av_dict_set(&options, "crf", "23", 0);
    }
    // libx265 moves the threads it starts onto every processor of their
    // NUMA node: they are put back on this thread's.
    auto open = [&] { return avcodec_open2(encoder_, codec, &options); };
    int err = hevc ? x265_threads_.Open(open) : open();
    av_dict_free(&options);
    if (err < 0) {
        ReportOpenFailure(muxer, hevc ? "the HEVC encoder (libx265) could not be opened"
                                      : "the H.264 encoder (libx264) could not be opened", err);
        return ResultFromAvError(err);
    }

    stream_ = muxer->AddStream(encoder_);
    if (!stream_) return E_OUTOFMEMORY;
    if (hevc) stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    // The warm-up's pictures are counted at the declared rate.
    const int64_t warm_up_pictures =
        std::max<int64_t>(1, av_rescale(kWarmUpSeconds, format.rate_num, std::max(1, format.rate_den)));
    const bool large = int64_t{encoder_->width} * encoder_->height > kLargestSmallPicture;
    err = pictures_.Open(encoder_->pix_fmt, encoder_->width, encoder_->height, warm_up_pictures,
                         large ? kLargeWarmUpPictures : kWarmUpPictures);
    if (err < 0) return ResultFromAvError(err);

    if (encoder_->width != static_cast<int>(format.width) || encoder_->height != static_cast<int>(format.height)) {
        padded_ = PooledBuffer::Acquire(size_t(encoder_->width) * size_t(encoder_->height) * 4);
        if (!padded_) return E_OUTOFMEMORY;
    }
    return converter_.Open(encoder_->width, encoder_->height, conversion_threads);
}

void VideoEncoder::WaitForRoom() { pictures_.WaitForRoom(); }

HRESULT VideoEncoder::Encode(const BYTE* pixels, int64_t pts) {
    const HRESULT failed = SendFailure();
    if (FAILED(failed)) return failed;
    // Rounded to the nearest tick; times closer together than a tick still
    // keep their order.
    int64_t ticks = av_rescale_rnd(pts, encoder_->time_base.den, kSampleUnitsPerSecond, AV_ROUND_NEAR_INF);
    if (frame_grid_ > 0) ticks = OntoFrameGrid(ticks, frame_grid_);
    if (have_ticks_ && ticks <= last_ticks_) ticks = last_ticks_ + 1;
    // A picture lasts until the next one: after a longer wait (the sound
    // went on) the last one is shown again, within what the file holds.
    const int64_t longest = Muxer::kLongestSampleSeconds * encoder_->time_base.den;
    const bool live = Live(pts);
    while (have_ticks_ && ticks - last_ticks_ > longest) {
        const HRESULT hr = RepeatLast(last_ticks_ + longest, live);
        if (FAILED(hr)) return hr;
    }
    const int place = pictures_.Take(last_place_, live);
    if (place < 0) return ResultFromAvError(place);
    AVFrame* target = pictures_.Picture(place);
    // A picture that is not queued gives its place back.
    int err = av_frame_make_writable(target);
    if (err < 0) {
        pictures_.Give(place);
        return ResultFromAvError(err);
    }
    const uint8_t* source = pixels;
    int source_stride = static_cast<int>(format_.width) * 4;
    if (padded_) {
        // The converter reads whole pairs of samples: a picture that is not
        // the coded size goes through a copy with its last column and row
        // repeated.
        const int h = static_cast<int>(format_.height);
        const size_t in_row = size_t{format_.width} * 4, out_row = size_t(target->width) * 4;
        for (int y = 0; y < target->height; ++y) {
            uint8_t* out = padded_.data() + out_row * static_cast<size_t>(y);
            std::memcpy(out, pixels + in_row * static_cast<size_t>(std::min(y, h - 1)), in_row);
            for (size_t x = in_row; x < out_row; x += 4) std::memcpy(out + x, out + in_row - 4, 4);
        }
        source = padded_.data();
        source_stride = static_cast<int>(out_row);
    }
    // This picture is converted while those before it go to the encoder.
    converter_.Begin(source, source_stride, target);
    x265_threads_.Watch();
    const HRESULT converted = converter_.Finish();
    if (FAILED(converted)) {
        pictures_.Give(place);
        return converted;
    }
    Queue(place, ticks);
    return S_OK;
}

bool VideoEncoder::Live(int64_t pts) {
    const auto now = std::chrono::steady_clock::now();
    if (!have_first_) {
        have_first_ = true;
        first_pts_ = pts;
        first_came_ = now;
    }
    const int64_t since = std::chrono::duration_cast<std::chrono::microseconds>(now - first_came_).count() * 10;
    return pts - first_pts_ <= since + kLiveLead;
}

HRESULT VideoEncoder::RepeatLast(int64_t ticks, bool live) {
    // The last picture's place is not taken while another is free; where
    // it is the only one, it holds the picture already.
    const int place = pictures_.Take(last_place_, live);
    if (place < 0) return ResultFromAvError(place);
    AVFrame* target = pictures_.Picture(place);
    int err = av_frame_make_writable(target);
    if (err >= 0 && place != last_place_) err = av_frame_copy(target, pictures_.Picture(last_place_));
    if (err < 0) {
        pictures_.Give(place);
        return ResultFromAvError(err);
    }
    Queue(place, ticks);
    return S_OK;
}

void VideoEncoder::Queue(int place, int64_t ticks) {
    have_ticks_ = true;
    last_ticks_ = ticks;
    picture_ticks_[place] = ticks;
    last_place_ = place;
    // Where the encoding thread cannot be started, the picture is sent
    // here, once those before it are (the worker's way for every kind).
    int handed = place;
    if (!sending_.Post(handed)) SendConverted(place);
}

void VideoEncoder::SendConverted(int place) {
    if (SUCCEEDED(SendFailure())) {
        HRESULT hr;
        // libx265 allocates with new: an encoder that threw is failed, and
        // sent nothing more.
        try {
            hr = Send(pictures_.Picture(place), picture_ticks_[place]);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        HRESULT none = S_OK;
        if (FAILED(hr)) send_failure_.compare_exchange_strong(none, hr);
    }
    pictures_.Give(place);
}

HRESULT VideoEncoder::Send(AVFrame* picture, int64_t pts) {
    // The file gives every picture a duration; the last one is only known
    // from the spacing of those before it.
    if (have_pts_) interval_ = std::max<int64_t>(1, pts - last_pts_);
    have_pts_ = true;
    last_pts_ = pts;
    if (!any_packet_ && unanswered_ <= kUnanswered) {
        if (unanswered_ < kUnanswered) unanswered_pts_[unanswered_] = pts;
        ++unanswered_;
    }
    picture->pts = pts;
    const int err = avcodec_send_frame(encoder_, picture);
    if (err < 0) return ResultFromAvError(err);
    return Drain();
}

HRESULT VideoEncoder::Flush() {
    // Every picture handed over is sent first, and what the encoding
    // thread did is visible here once it has ended.
    sending_.Stop(true);
    const HRESULT failed = SendFailure();
    if (FAILED(failed)) return failed;
    int err = avcodec_send_frame(encoder_, nullptr);
    if (err < 0 && err != AVERROR_EOF) return ResultFromAvError(err);
    const HRESULT hr = Drain(true);
    if (FAILED(hr)) return hr;
    // The last picture is only known to last as long as the spacing of
    // those before it.
    if (AVPacket* held = held_.held()) held->duration = interval_;
    return held_.WriteLast(muxer_, stream_, encoder_);
}

int64_t VideoEncoder::End() const {
    if (!have_ticks_) return 0;
    return av_rescale(last_ticks_ + period_, kSampleUnitsPerSecond, encoder_->time_base.den);
}

HRESULT VideoEncoder::Drain(bool ending) {
    for (;;) {
        int err = avcodec_receive_packet(encoder_, packet_);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
        if (err < 0) return ResultFromAvError(err);
        // libx265 leaves the decoding times of a recording shorter than its
        // reordering delay unset (whatever its memory held: at times a time
        // hours away, which the file cannot take). When nothing came out
        // before the end, the decoding times are ours: the pictures' own
        // times in order, all moved back by the span of them, so each
        // packet decodes in order and before it is shown.
        if (!any_packet_ && ending && unanswered_ <= kUnanswered) placed_ = unanswered_;
        any_packet_ = true;
        if (placed_ > 0) {
            const size_t n = unanswered_ - placed_--;
            packet_->dts = unanswered_pts_[n] - (unanswered_pts_[unanswered_ - 1] - unanswered_pts_[0]);
        }
        // A packet lasts until the next one in decoding order, so each is
        // written once the next has come out. The encoder hands pictures
        // back late and reordered: the spacing of the pictures sent so far
        // is not that of the packet, and a duration that reaches past the
        // next packet's time breaks the file.
        if (AVPacket* held = held_.held()) {
            held->duration = packet_->dts != AV_NOPTS_VALUE && held->dts != AV_NOPTS_VALUE
                                 ? std::max<int64_t>(1, packet_->dts - held->dts)
                                 : interval_;
        }
        const HRESULT hr = held_.Replace(packet_, muxer_, stream_, encoder_);
        if (FAILED(hr)) return hr;
    }
}

}  // namespace hx::media
