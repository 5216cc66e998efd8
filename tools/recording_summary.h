// The line halvix-record ends a recording with, like ffmpeg's closing
// statistics: how many frames, how long, how large, and where.
#pragma once

#include <cstdint>
#include <string>

namespace halvix_record {

struct RecordingSummary {
    std::string output;    // as the user named it; "-" for standard output
    int64_t frames = 0;
    double seconds = 0;    // the recording's length
    int width = 0, height = 0;
    int64_t bytes = -1;    // the file's size; -1 for a pipe or device
};

// "wrote 'out.mp4': 90 frames of 640x360, 3.00 s, 1.2 MiB" (no prefix, no newline).
std::string SummaryLine(const RecordingSummary& s);

}  // namespace halvix_record
