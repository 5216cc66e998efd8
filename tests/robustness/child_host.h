// The recording host (recording_host_main.cpp) run as a child process with
// its output on a pipe, so a test can follow its progress lines and kill it
// with SIGKILL at a moment of its choosing.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace hx::robust {

class ChildHost {
public:
    // The host's arguments: kind, path, frame rate, options.
    explicit ChildHost(const std::vector<std::string>& arguments);
    ~ChildHost();
    ChildHost(const ChildHost&) = delete;
    ChildHost& operator=(const ChildHost&) = delete;

    bool started() const { return pid_ > 0 && out_; }
    // Reads progress until the host reports at least frames committed frames;
    // returns the last count read, or -1 when the host ended first.
    int WaitForCommitted(int frames);
    // Reads lines until one starts with prefix; false when the output ends
    // first.
    bool WaitForLine(const std::string& prefix);
    // SIGKILL (if it still runs) and reap; returns the wait status.
    int Kill();
    // Reads what the host printed up to its end; true when a line started
    // with prefix. For after Kill.
    bool PrintedAfterwards(const std::string& prefix);
    int lastCommitted() const { return committed_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    int committed_ = 0;
};

}  // namespace hx::robust
