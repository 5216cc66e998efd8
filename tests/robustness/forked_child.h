// Runs a piece of a test in a forked child, so that a crash, an exit from
// inside a library or a hang ends the child and not the test, and the test
// can read what the child reported.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace hx::robust {

struct ChildOutcome {
    bool exited = false;   // by returning from the body or calling exit
    int exitCode = -1;
    int signal = 0;        // the signal that ended it, 0 when none did
    bool timedOut = false; // killed after the time limit
    std::string report;    // what the body wrote to its report descriptor
    // "exit 0", "signal 11", "killed after 30 s".
    std::string Describe() const;
};

// The exit code of a child whose body let an exception out.
constexpr int kExceptionEscaped = 125;

// Forks; the child runs body(reportFd) and ends with its result as exit
// code (kExceptionEscaped when the body throws), without running the
// parent's exit handlers or returning into the test. Call only while this
// process runs no other thread of its own, so that no lock is held across
// the fork.
ChildOutcome RunInChild(const std::function<int(int reportFd)>& body, std::chrono::seconds limit);

// Writes text to a report descriptor; for the child's side.
void Report(int reportFd, const std::string& text);

}  // namespace hx::robust
