// What GStreamer, a player nobody here wrote with an MP4 demuxer of its own
// (qtdemux), makes of a recorded file: the duration it reports and the
// picture it shows after a seek.
#pragma once

#include <string>

#include "decoders.h"

namespace hx::test {

// Why GStreamer cannot run here (its tools or Python bindings are missing),
// or empty when it can. tools/install-deps --tests installs what it needs.
std::string GStreamerUnavailable();

// The duration gst-discoverer-1.0 reports, in seconds; -1 when it reports
// none. Its whole output goes to output when given.
double GStreamerDuration(const std::string& path, std::string* output = nullptr);

enum class SeekMode { Accurate, KeyUnit };
const char* SeekModeName(SeekMode mode);

// The first picture GStreamer presents after a flushing seek to seconds.
DecodedPicture GStreamerPictureAfterSeek(const std::string& path, SeekMode mode, double seconds);

}  // namespace hx::test
