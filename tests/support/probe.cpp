/*
 * Runs ffprobe through RunCommand and parses the text it prints. Stream, format and tag queries
 * share KeyValues, while FrameEntries reads comma-separated lines of its own. Error output is
 * discarded, so a query that prints nothing shows up as an empty map, an empty list or a duration
 * of -1. Paths are put between single quotes in the command and must not contain one themselves.
 */
#include "probe.h"

#include <algorithm>
#include <sstream>

#include "test_files.h"

namespace hx::test {

namespace {

// ffprobe's key=value lines, without the prefix it puts before tags.
std::map<std::string, std::string> KeyValues(const std::string& command) {
    std::string out;
    RunCommand(command, &out);
    std::map<std::string, std::string> info;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "TAG:major_brand=isom" is stored under "major_brand".
        if (line.rfind("TAG:", 0) == 0) line.erase(0, 4);
        auto eq = line.find('=');
        // The split is at the first '=', so a value may contain more of them. emplace keeps the
        // first value when a key repeats.
        if (eq != std::string::npos) info.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return info;
}

}  // namespace

// -count_frames makes ffprobe decode the stream, which takes longer but adds the number of frames
// really read to the entries.
std::map<std::string, std::string> StreamInfo(const std::string& path, const std::string& stream) {
    return KeyValues("ffprobe -v error -select_streams " + stream + " -count_frames -show_streams -of default=nw=1 '" +
                     path + "' 2>/dev/null");
}

namespace {

double DurationOf(const std::string& command) {
    auto format = KeyValues(command);
    const auto duration = format.find("duration");
    // std::stod throws on text that is no number, so a missing, empty or "N/A" duration is turned
    // into -1 first.
    if (duration == format.end() || duration->second.empty() || duration->second == "N/A") return -1;
    return std::stod(duration->second);
}

}  // namespace

double FormatDuration(const std::string& path) {
    return DurationOf("ffprobe -v error -show_entries format=duration -of default=nw=1 '" + path + "' 2>/dev/null");
}

double StreamedDuration(const std::string& path) {
    return DurationOf("ffprobe -v error -show_entries format=duration -of default=nw=1 -i pipe:0 < '" + path +
                      "' 2>/dev/null");
}

std::map<std::string, std::string> FormatTags(const std::string& path) {
    return KeyValues("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "' 2>/dev/null");
}

std::vector<FrameEntry> FrameEntries(const std::string& path, const std::string& stream) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams " + stream +
                   " -show_entries frame=best_effort_timestamp_time,key_frame -of csv=p=0 '" + path + "' 2>/dev/null",
               &out);
    std::vector<FrameEntry> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "key_frame,time" in ffprobe's field order
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        FrameEntry f;
        // A line "1,0.040000" becomes a key frame at 0.04 seconds.
        f.key = line.substr(0, comma) == "1";
        f.time = std::stod(line.substr(comma + 1));
        frames.push_back(f);
    }
    // Sorting by time gives presentation order without relying on the order of the printed lines.
    std::sort(frames.begin(), frames.end(), [](const FrameEntry& a, const FrameEntry& b) { return a.time < b.time; });
    return frames;
}

}  // namespace hx::test
