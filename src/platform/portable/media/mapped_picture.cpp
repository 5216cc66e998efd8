/*
 * Lays out all planes of a picture one after another in a single mapping and hands it to the frame
 * as one reference-counted buffer. The mapping goes back through Unmap when the last reference
 * does.
 */
#include "mapped_picture.h"

#include <cstdint>

#include "mapped_pages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace hx::media {
namespace {

constexpr int kLineAlignment = 64;

void Unmap(void* opaque, uint8_t* data) { UnmapPages(data, reinterpret_cast<uintptr_t>(opaque)); }

}  // namespace

int MapPictureBuffer(AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // The upper bound keeps the rounding up of the width below from overflowing an int.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > INT32_MAX - kLineAlignment) return AVERROR(EINVAL);
    int linesizes[4] = {};
    const int aligned_width = (frame->width + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
    int err = av_image_fill_linesizes(linesizes, format, aligned_width);
    if (err < 0) return err;
    ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Rounded again because a subsampled plane can lose the alignment: in 8-bit planar 4:2:0 a
        // width of 1300 becomes 1344, and its chroma lines of 672 bytes become 704.
        linesizes[i] = (linesizes[i] + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
        strides[i] = linesizes[i];
    }
    size_t planes[4] = {};
    err = av_image_fill_plane_sizes(planes, format, frame->height, strides);
    if (err < 0) return err;
    size_t total = AV_INPUT_BUFFER_PADDING_SIZE;
    for (size_t plane : planes) {
        // total never passes SIZE_MAX / 2, so the subtraction cannot wrap.
        if (plane > SIZE_MAX / 2 - total) return AVERROR(EINVAL);
        total += plane;
    }
    uint8_t* pages = MapPages(total, 0);
    if (!pages) return AVERROR(ENOMEM);
    // The mapping's size travels as the opaque pointer, since Unmap is given only the address.
    AVBufferRef* buffer = av_buffer_create(pages, total, Unmap, reinterpret_cast<void*>(uintptr_t{total}), 0);
    if (!buffer) {
        UnmapPages(pages, total);
        return AVERROR(ENOMEM);
    }
    av_buffer_unref(&frame->buf[0]);
    frame->buf[0] = buffer;
    uint8_t* at = pages;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planes[i] ? at : nullptr;
        frame->linesize[i] = planes[i] ? linesizes[i] : 0;
        at += planes[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace hx::media
