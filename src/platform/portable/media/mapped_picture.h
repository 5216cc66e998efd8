// Picture buffers for converted frames on pages of their own
// (mapped_pages.h) instead of av_frame_get_buffer's heap block: a frame's
// planes are megabytes, and from the heap they would raise the allocator's
// thresholds when freed and stay in the creating thread's arena after the
// recording.
#pragma once

extern "C" {
struct AVFrame;
}

namespace hx::media {

// As av_frame_get_buffer for a video frame whose format, width and height
// are set: planes with lines aligned for SIMD, and padding past the last
// for readers that overrun. An AVERROR on failure.
int MapPictureBuffer(AVFrame* frame);

}  // namespace hx::media
