// What the encoders say through FFmpeg's log. Its level and callback are
// the host's, which may use FFmpeg itself: an encoder of ours raises every
// message it logs past the most verbose level, so that a filter on the level
// (FFmpeg's own, or the host's) lets none through. Failures are reported
// from return codes instead.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace hx::media {

// Also covers the messages of the codec library behind the context where
// FFmpeg passes them on through it (libx264's).
inline void QuietenLog(AVCodecContext* encoder) { encoder->log_level_offset = AV_LOG_MAX_OFFSET; }

}  // namespace hx::media
