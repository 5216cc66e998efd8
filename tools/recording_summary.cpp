/*
 * Builds the closing line of a recording: SummaryLine joins the output name, frame count and
 * picture size, and has Duration and Size turn raw seconds and bytes into readable text. The
 * string is returned, not printed.
 */
#include "recording_summary.h"

#include <cmath>
#include <cstdio>

namespace halvix_record {

namespace {

std::string Duration(double seconds) {
    char text[48];
    // Hundredths rounded first, so 59.999 shows as 1:00.00.
    const long long hundredths = std::llround(seconds * 100);
    if (hundredths < 6000) {
        std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(hundredths) / 100);
        return text;
    }
    // All parts come from the rounded hundredths, so none can show 60: 3725.5 s is 372550, giving
    // h 1, m 62 % 60 = 2 and s 5.50, shown as 1:02:05.50.
    const long long h = hundredths / 360000, m = hundredths / 6000 % 60;
    const double s = static_cast<double>(hundredths % 6000) / 100;
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%05.2f", h, m, s);
    else
        std::snprintf(text, sizeof text, "%lld:%05.2f", m, s);
    return text;
}

std::string Size(int64_t bytes) {
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

}  // namespace

std::string SummaryLine(const RecordingSummary& s) {
    std::string line = "wrote " + (s.output == "-" ? std::string("standard output") : "'" + s.output + "'") + ": " +
                       std::to_string(s.frames) + (s.frames == 1 ? " frame of " : " frames of ") +
                       std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + Duration(s.seconds);
    // A negative size means it is unknown and is left out; an empty file still shows 0 bytes.
    if (s.bytes >= 0) line += ", " + Size(s.bytes);
    return line;
}

}  // namespace halvix_record
