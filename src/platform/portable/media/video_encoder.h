// The video stream: RGB32 pictures converted to BT.709 4:2:0 and encoded
// as H.264 or HEVC into the muxer.
#pragma once

#include <atomic>
#include <chrono>

#include "bounded_worker.h"
#include "buffer_pool.h"
#include "converted_pictures.h"
#include "held_packet.h"
#include "muxer.h"
#include "picture_converter.h"
#include "threads_in_mask.h"
#include "stream_format.h"
#include "x265_params.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace hx::media {

class VideoEncoder {
public:
    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Opens the encoder and adds its stream to the muxer (before the
    // muxer's header is written).
    HRESULT Open(const VideoFormat& format, Muxer* muxer);
    // Waits until a converted picture's place is free or may be made, so
    // that a picture is only taken from the host when it can be converted
    // at once.
    void WaitForRoom();
    // Converts a top-down B, G, R, X picture of the format's size (rows of
    // width * 4 bytes) at time pts (100-ns units from the first picture;
    // times must increase), and hands it to the encoding thread: the
    // pixels are not read after it returns. A failure of the encoder on an
    // earlier picture is returned here, or by Flush.
    HRESULT Encode(const BYTE* pixels, int64_t pts);
    // Drains the encoder into the muxer.
    HRESULT Flush();
    // Where the pictures end (100-ns units): one frame period of the
    // declared rate after the last picture taken; 0 before the first.
    int64_t End() const;

    // Slice threads for the next encoder's colour conversion.
    static int ConversionThreads();

private:
    // On the encoding thread: sends a converted picture, whose place is
    // free once it returns.
    void SendConverted(int place);
    // Whether a picture at pts came no sooner than its time, counted from
    // the first one: a host rendering live, not one committing as fast as
    // it can.
    bool Live(int64_t pts);
    // Converts nothing: the last picture again, at ticks.
    HRESULT RepeatLast(int64_t ticks, bool live);
    // Hands the converted picture at place to the encoding thread.
    void Queue(int place, int64_t ticks);
    HRESULT Send(AVFrame* picture, int64_t pts);
    // ending: the end was sent, and every packet still to come comes now.
    HRESULT Drain(bool ending = false);
    HRESULT SendFailure() const { return send_failure_.load(); }

    VideoFormat format_;
    Muxer* muxer_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    PictureConverter converter_;
    // One picture is converted while those before it go to the encoder on
    // a thread of its own.
    ConvertedPictures pictures_;
    int64_t picture_ticks_[ConvertedPictures::kMost] = {};
    int last_place_ = -1;  // of the picture converted last
    bool have_first_ = false;  // the first picture's time and when it came
    int64_t first_pts_ = 0;
    std::chrono::steady_clock::time_point first_came_;
    std::atomic<HRESULT> send_failure_{S_OK};  // the first; later pictures are not sent
    // The places of the pictures it holds, the one being sent included. The
    // encoder is only called from there, until Flush stops it.
    BoundedWorker<int> sending_{ConvertedPictures::kMost, [this](int& place) { SendConverted(place); }};
    AVPacket* packet_ = nullptr;
    HeldPacket held_;
    PooledBuffer padded_;  // odd sizes only: the picture made even
    bool have_ticks_ = false;  // pictures taken, in the encoder's time base
    int64_t last_ticks_ = 0;
    bool have_pts_ = false;
    int64_t last_pts_ = 0;
    // The times of the pictures sent before the first packet came out
    // (the encoder's lookahead): their decoding times, if the encoder
    // leaves them unset.
    static constexpr size_t kUnanswered = 256;
    int64_t unanswered_pts_[kUnanswered] = {};
    size_t unanswered_ = 0;  // more than kUnanswered: too many to place
    bool any_packet_ = false;
    size_t placed_ = 0;  // packets given decoding times of our own
    int64_t interval_ = 1;  // between the last two pictures
    int64_t period_ = 1;  // of the declared rate
    int64_t frame_grid_ = 0;  // ticks a frame at a television rate, whose grid times snap to; else 0
    ThreadsInMask x265_threads_;  // HEVC only
    X265Params x265_;  // HEVC only; its room is given back after the encoder closes
};

}  // namespace hx::media
