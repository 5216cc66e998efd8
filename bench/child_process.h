// Runs another program to completion and reports what it cost: wall time,
// CPU time and peak resident memory, from the kernel's accounting of the child.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    int exitCode = -1;          // -1 when the program could not be started or was killed
    double wallSeconds = 0;     // fork to reap
    double cpuSeconds = 0;      // user + system time of the child
    long peakRssKiB = 0;        // ru_maxrss of the child
    std::string output;         // what it wrote to stdout
    std::string errors;         // what it wrote to stderr
};

struct ChildOptions {
    // Logical CPUs the child may run on; empty: inherit ours.
    std::vector<int> cpus;
    // Files the child's stdout and stderr go to (read back into ChildRun).
    std::string outputFile;
    std::string errorFile;
};

// argv[0] is looked up on PATH. Never throws.
ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options);

// "a b 'c d'" for logs.
std::string CommandLine(const std::vector<std::string>& argv);

}  // namespace bench
