// The threads of this process as the kernel lists them, by thread id.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <set>

namespace hx::test {

inline std::set<pid_t> ProcessThreads() {
    std::set<pid_t> threads;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') threads.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return threads;
}

}  // namespace hx::test
