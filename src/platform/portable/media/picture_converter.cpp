#include "picture_converter.h"

#include "av_result.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace hx::media {

PictureConverter::~PictureConverter() {
    thread_.Drain();
    av_frame_free(&source_);
    sws_freeContext(context_);
}

HRESULT PictureConverter::Open(int width, int height, int slice_threads) {
    width_ = width;
    height_ = height;
    source_ = av_frame_alloc();
    context_ = sws_alloc_context();
    if (!source_ || !context_) return E_OUTOFMEMORY;
    av_opt_set_int(context_, "srcw", width, 0);
    av_opt_set_int(context_, "srch", height, 0);
    av_opt_set_pixel_fmt(context_, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(context_, "dstw", width, 0);
    av_opt_set_int(context_, "dsth", height, 0);
    av_opt_set_pixel_fmt(context_, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(context_, "sws_flags", SWS_AREA, 0);
    av_opt_set_int(context_, "threads", slice_threads, 0);
    const int err = sws_init_context(context_, nullptr, nullptr);
    if (err < 0) return ResultFromAvError(err);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, limited-range BT.709 out.
    sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return S_OK;
}

void PictureConverter::Begin(const uint8_t* pixels, int stride, AVFrame* out) {
    pixels_ = pixels;
    stride_ = stride;
    out_ = out;
    // Captures nothing but this, so the job itself needs no allocation;
    // the queue may, and without memory the picture converts here.
    thread_.Post([this] { result_ = Convert(); });
}

HRESULT PictureConverter::Finish() {
    thread_.Drain();
    return result_;
}

HRESULT PictureConverter::Convert() {
    source_->format = AV_PIX_FMT_BGR0;
    source_->width = width_;
    source_->height = height_;
    source_->data[0] = const_cast<uint8_t*>(pixels_);
    source_->linesize[0] = stride_;
    // The converter takes a reference to its source, and copies a frame
    // that has none: the caller's memory is lent to it instead.
    source_->buf[0] = av_buffer_create(source_->data[0], static_cast<size_t>(stride_) * static_cast<size_t>(height_),
                                       [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source_->buf[0]) return E_OUTOFMEMORY;
    const int err = sws_scale_frame(context_, out_, source_);
    av_frame_unref(source_);
    return err < 0 ? ResultFromAvError(err) : S_OK;
}

}  // namespace hx::media
