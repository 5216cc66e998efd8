/*
 * Runs GStreamer's command line tool and a Python script as separate processes and turns their
 * printed text into durations and pictures. Standard error is merged into the captured output, so
 * the same string serves for parsing and as the error message. GStreamerUnavailable checks for
 * both the tool and the bindings the script needs.
 */
#include "gstreamer_player.h"

#include <cstdio>
#include <sstream>

#include "test_files.h"

namespace hx::test {

std::string GStreamerUnavailable() {
    std::string out;
    if (RunCommand("gst-discoverer-1.0 --help 2>&1", &out) != 0)
        return "gst-discoverer-1.0 does not run (Debian packages gstreamer1.0-tools, gstreamer1.0-plugins-base-apps)";
    out.clear();
    if (RunCommand("/usr/bin/python3 -c \"import gi; gi.require_version('Gst', '1.0'); "
                   "gi.require_version('GstApp', '1.0'); gi.require_version('GstVideo', '1.0'); "
                   "from gi.repository import Gst, GstApp, GstVideo\" 2>&1",
                   &out) != 0)
        return "GStreamer's Python bindings are missing (python3-gi, gir1.2-gstreamer-1.0, "
               "gir1.2-gst-plugins-base-1.0): " + out;
    return "";
}

double GStreamerDuration(const std::string& path, std::string* output) {
    std::string out;
    // The exit status is not looked at: a missing Duration line alone decides that there is no
    // duration.
    RunCommand("gst-discoverer-1.0 '" + path + "' 2>&1", &out);
    if (output) *output = out;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int hours = 0, minutes = 0;
        double seconds = 0;
        const size_t at = line.find("Duration: ");
        // All three fields must parse: "Duration: 0:01:02.500000000" gives 0, 1 and 62.5 seconds
        // in total.
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "Duration: %d:%d:%lf", &hours, &minutes, &seconds) == 3)
            return hours * 3600.0 + minutes * 60.0 + seconds;
    }
    return -1;
}

const char* SeekModeName(SeekMode mode) { return mode == SeekMode::Accurate ? "accurate" : "key-unit"; }

DecodedPicture GStreamerPictureAfterSeek(const std::string& path, SeekMode mode, double seconds) {
    ScratchDir dir;
    const std::string raw = dir.File("picture.rgb");
    std::string out;
    const int status = RunCommand(std::string("/usr/bin/python3 '") + HALVIX_GST_SEEK_SCRIPT + "' '" + path + "' " +
                                      SeekModeName(mode) + " " + std::to_string(seconds) + " '" + raw + "' 2>&1",
                                  &out);
    long long time = 0;
    int width = 0, height = 0;
    // The output has to begin with the time line, so a message printed ahead of it counts as a
    // failure and is returned as the error.
    if (status != 0 || std::sscanf(out.c_str(), "time %lld %d %d", &time, &width, &height) != 3) {
        DecodedPicture failed;
        failed.error = out.empty() ? "gst_seek_frame.py failed" : out;
        return failed;
    }
    // The raw file is read with the size the script printed.
    DecodedPicture picture = ReadRawPicture(raw, width, height);
    // Nanoseconds to seconds: 1500000000 becomes 1.5.
    picture.time = static_cast<double>(time) / 1e9;
    return picture;
}

}  // namespace hx::test
