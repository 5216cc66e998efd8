/*
 * Runs a function in a forked process and gathers what became of it. The child writes text into a
 * pipe through Report and leaves with _exit. The parent drains the pipe until it ends or the time
 * limit passes, kills the child in the latter case, then reaps it and fills in the ChildOutcome.
 */
#include "forked_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace hx::robust {

std::string ChildOutcome::Describe() const {
    // Checked first: RunInChild clears the signal of a child it killed, so the last line would say
    // "exit -1".
    if (timedOut) return "killed after the time limit";
    if (signal) return "signal " + std::to_string(signal);
    if (exitCode == kExceptionEscaped) return "an exception escaped";
    return "exit " + std::to_string(exitCode);
}

void Report(int reportFd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text: if 4 of 10 bytes went out, the next call starts
        // at done = 4.
        const ssize_t n = ::write(reportFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

ChildOutcome RunInChild(const std::function<int(int reportFd)>& body, std::chrono::seconds limit) {
    ChildOutcome outcome;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Stays in place when the body throws, as the assignment below is then never completed.
        int code = kExceptionEscaped;
        try {
            code = body(pipeFds[1]);
        } catch (...) {
        }
        ::close(pipeFds[1]);
        ::_exit(code);
    }
    ::close(pipeFds[1]);

    // The report ends when the child closes its end, by finishing or dying.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    // The loop can see the end of the pipe only because the parent has closed its own writing end
    // above.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
        pollfd readable{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline is checked above
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.report.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // Must come before waitpid, which would otherwise block on a hung child.
    if (outcome.timedOut) ::kill(pid, SIGKILL);

    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) return outcome;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        // Only the low 8 bits survive: a body returning 256 shows up as 0.
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    // Killed by us after the limit: say so rather than name the signal.
    if (outcome.timedOut) outcome.signal = 0;
    return outcome;
}

}  // namespace hx::robust
