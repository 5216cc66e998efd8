/*
 * Parses a child's key=value report into numbers, and runs ffmpeg as a child process to fill a
 * MeasuredRun.
 */
#include "measured_run.h"

#include <cstdio>
#include <cstdlib>

#include "child_process.h"

namespace bench {

std::map<std::string, double> KeyValues(const std::string& text) {
    std::map<std::string, double> values;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts; at then becomes size + 1, ending the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        // Splits at the first '=', so "a=b=3" stores 0 under a, as atof finds no number in "b=3";
        // a repeated key keeps its last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::atof(line.c_str() + eq + 1);
        at = end + 1;
    }
    return values;
}

MeasuredRun RunPeerCommand(const std::vector<std::string>& argv, const std::vector<int>& cpus,
                           const std::string& file, const std::string& errorFile) {
    MeasuredRun m;
    m.file = file;
    ChildOptions options;
    options.cpus = cpus;
    options.errorFile = errorFile;
    const ChildRun run = RunChild(argv, options);
    // On this return the times and peak stay NAN, though file is already set.
    if (run.exitCode != 0) {
        std::printf("ffmpeg failed: %s\n  %s\n", CommandLine(argv).c_str(), run.errors.c_str());
        return m;
    }
    m.ok = true;
    m.seconds = run.wallSeconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMiB = static_cast<double>(run.peakRssKiB) / 1024;
    return m;
}

}  // namespace bench
