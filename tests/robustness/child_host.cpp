/*
 * Forks a child that runs the recording host with its standard output on a pipe, which the parent
 * reads line by line. WaitForCommitted and WaitForLine consume the same stream, so a line read by
 * one is gone for the other. Output already in the pipe outlives Kill, which lets
 * PrintedAfterwards read on to the end.
 */
#include "child_host.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hx::robust {

ChildHost::ChildHost(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(HALVIX_RECORDING_HOST));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(HALVIX_RECORDING_HOST, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
}

ChildHost::~ChildHost() {
    Kill();
    if (out_) std::fclose(out_);
}

int ChildHost::WaitForCommitted(int frames) {
    char line[256];
    int last = -1;
    while (last < frames && std::fgets(line, sizeof line, out_)) {
        int n = 0;
        if (std::sscanf(line, "committed %d", &n) == 1) last = committed_ = n;
    }
    return last;
}

bool ChildHost::WaitForLine(const std::string& prefix) {
    char line[1024];
    while (std::fgets(line, sizeof line, out_)) {
        int n = 0;
        if (std::sscanf(line, "committed %d", &n) == 1) committed_ = n;
        if (std::string(line).rfind(prefix, 0) == 0) return true;
    }
    return false;
}

int ChildHost::Kill() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes a second call, such as the destructor's, return -1 instead of signalling a process
    // already reaped.
    pid_ = -1;
    return status;
}

bool ChildHost::PrintedAfterwards(const std::string& prefix) { return out_ && WaitForLine(prefix); }

}  // namespace hx::robust
