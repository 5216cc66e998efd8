// The threads of this process as the kernel lists them, for tests that check
// which threads a recording starts, moves or leaves running.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace hx::test {

// By thread id.
inline std::set<pid_t> ProcessThreads() {
    std::set<pid_t> threads;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') threads.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return threads;
}

// How many there are now; -1 when /proc cannot be read. Allocates nothing,
// so a host may count from its callback.
inline int ThreadsOfProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(tasks);
    return count;
}

// The threads of the host before it records: counted once a thread has
// been started and joined, as run-time libraries such as ThreadSanitizer's
// start a helper thread of their own with the first one.
inline int ThreadsBeforeRecording() {
    std::thread([] {}).join();
    return ThreadsOfProcess();
}

// Waits up to limit for the process to have at most `most` threads, and
// returns the count last seen: a thread that has just been joined can still
// be listed for a moment.
inline int ThreadsSettledTo(int most, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int count = ThreadsOfProcess();
    while (count > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = ThreadsOfProcess();
    }
    return count;
}

// The calling thread's id, as ProcessThreads lists it.
inline pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the thread is asleep now (state S), as the kernel sees it: for a
// thread that can block in one place only, that it is waiting there.
inline bool ThreadAsleep(pid_t tid) {
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE* file = std::fopen(stat.c_str(), "r");
    if (!file) return false;
    char line[512] = {};
    const size_t read = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[read] = '\0';
    // "tid (name) S ...": the name may hold anything, so the state follows
    // the last parenthesis.
    const char* close = std::strrchr(line, ')');
    return close && close[1] == ' ' && close[2] == 'S';
}

}  // namespace hx::test
