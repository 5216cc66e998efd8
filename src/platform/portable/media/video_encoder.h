// The video stream: RGB32 pictures converted to BT.709 4:2:0 and encoded
// as H.264 or HEVC into the muxer.
#pragma once

#include <vector>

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
    // Encodes a top-down B, G, R, X picture of the format's size (rows of
    // width * 4 bytes) at time pts (100-ns units from the first picture;
    // times must increase).
    HRESULT Encode(const BYTE* pixels, int64_t pts);
    // Drains the encoder into the muxer.
    HRESULT Flush();

    // Slice threads for the next encoder's colour conversion.
    static int ConversionThreads();

private:
    HRESULT Send(AVFrame* picture, int64_t pts);
    HRESULT Drain();

    VideoFormat format_;
    Muxer* muxer_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    PictureConverter converter_;
    // Converted pictures in turn: one is converted while the other, the
    // pending one, goes to the encoder.
    AVFrame* pictures_[2] = {nullptr, nullptr};
    int next_ = 0;
    bool pending_ = false;
    int64_t pending_pts_ = 0;
    AVPacket* packet_ = nullptr;
    AVPacket* held_ = nullptr;  // the last packet out, until the next one
    bool holding_ = false;
    std::vector<uint8_t> padded_;  // odd sizes only: the picture made even
    bool have_ticks_ = false;  // pictures taken, in the encoder's time base
    int64_t last_ticks_ = 0;
    bool have_pts_ = false;
    int64_t last_pts_ = 0;
    int64_t interval_ = 1;  // between the last two pictures
    ThreadsInMask x265_threads_;  // HEVC only
    X265Params x265_;  // HEVC only; its room is given back after the encoder closes
};

}  // namespace hx::media
