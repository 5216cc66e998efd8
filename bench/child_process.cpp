/*
 * Runs a program as a child process and gathers its exit code, its cost and what it wrote.
 * RunChild builds the argument array before it forks; the child side pins its CPUs, redirects its
 * streams and execs, while the parent waits and turns the kernel's usage record into the result.
 * Output travels through files, so it is read only after the child has been reaped. CommandLine is
 * separate and only formats an argument list for logs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void BecomeChild(const std::vector<char*>& argv, const ChildOptions& options) {
    if (!options.cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : options.cpus) CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    // Index 0 becomes descriptor 1 and index 1 becomes descriptor 2. O_TRUNC drops what an earlier
    // run left in the file, which the parent would otherwise read back as this run's output.
    const std::string* files[2] = {&options.outputFile, &options.errorFile};
    for (int stream = 0; stream < 2; ++stream) {
        const char* path = files[stream]->empty() ? "/dev/null" : files[stream]->c_str();
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, stream + 1) < 0) _exit(126);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. The parent then sees exit code 127, or 126 when the setup
    // above failed; -1 is left for a failed fork or wait and for death by signal.
    _exit(127);
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildRun run;
    if (argv.empty()) return run;
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the exec; the array ends with the null pointer
    // execvp requires.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) BecomeChild(args, options);

    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, so EINTR tries again instead of leaving the child unreaped.
    // wait4 reports the usage of this one child, where getrusage would mix in earlier children.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return run;
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Microseconds are summed without a carry: 1 s 900000 us user plus 0 s 300000 us system gives
    // 1 + 1.2 = 2.2 s.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peakRssKiB = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!options.outputFile.empty()) run.output = ReadWhole(options.outputFile);
    if (!options.errorFile.empty()) run.errors = ReadWhole(options.errorFile);
    return run;
}

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        if (arg.find_first_of(" \t'\"[];=") == std::string::npos) {
            line += arg;
        } else {
            line += '\'';
            // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
            // quote added and the string reopened: it's becomes 'it'\''s'.
            for (char c : arg) line += (c == '\'') ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        }
    }
    return line;
}

}  // namespace bench
