// One timed run of either side of a benchmark, and the peer's run of the
// ffmpeg command line.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct MeasuredRun {
    bool ok = false;
    double seconds = NAN;
    double cpuSeconds = NAN;
    double peakMiB = NAN;
    std::map<std::string, double> figures;  // what a Halvix child reported
    std::string file;                       // the recording it wrote
};

// The "key=value" lines of a child's report.
std::map<std::string, double> KeyValues(const std::string& text);

// Runs ffmpeg's command line (argv) on cpus (empty: all), writing file,
// with its stderr kept in errorFile: wall time, CPU time and peak memory
// from the kernel's accounting. A failure is printed and leaves ok false.
MeasuredRun RunPeerCommand(const std::vector<std::string>& argv, const std::vector<int>& cpus,
                           const std::string& file, const std::string& errorFile);

}  // namespace bench
