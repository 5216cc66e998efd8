// What ffprobe says of a recorded file, read into plain values.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hx::test {

// key=value entries of one stream ("v:0", "a:0"); empty when there is none.
std::map<std::string, std::string> StreamInfo(const std::string& path, const std::string& stream);

// The file's duration in seconds, as ffprobe reports it; -1 for none.
double FormatDuration(const std::string& path);
// The same, the file read through a pipe: as a player that cannot seek
// (a browser whose server ignores byte ranges) first learns it, from the
// movie box and what follows it.
double StreamedDuration(const std::string& path);

// The tags of the file's format ("major_brand", "compatible_brands", ...).
std::map<std::string, std::string> FormatTags(const std::string& path);

struct FrameEntry {
    double time = 0;  // presentation time in seconds
    bool key = false;
};
// The decoded frames of one stream, in presentation order.
std::vector<FrameEntry> FrameEntries(const std::string& path, const std::string& stream);

}  // namespace hx::test
