#include "threads_in_mask.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace hx::media {
namespace {

// The process's threads, read without allocating (libraries may be short
// of memory here): at most `most`, in the order the kernel lists them.
size_t ListThreads(pid_t* out, size_t most) {
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] < '0' || name[0] > '9') continue;
            if (count < most) out[count++] = static_cast<pid_t>(std::strtol(name, nullptr, 10));
        }
    }
    close(fd);
    return count;
}

bool Within(const cpu_set_t& inner, const cpu_set_t& outer) {
    cpu_set_t both;
    CPU_AND(&both, &inner, &outer);
    return CPU_EQUAL(&both, &inner);
}

}  // namespace

void ThreadsInMask::Before() {
    active_ = false;
    started_count_ = 0;
    pictures_ = 0;
    CPU_ZERO(&mask_);
    if (sched_getaffinity(0, sizeof mask_, &mask_) != 0) return;
    const long machine = sysconf(_SC_NPROCESSORS_CONF);
    if (machine > 0 && CPU_COUNT(&mask_) >= machine) return;  // nowhere to leave to
    before_count_ = ListThreads(before_, kMostThreads);
    std::sort(before_, before_ + before_count_);
    active_ = before_count_ > 0;
}

void ThreadsInMask::After() {
    if (!active_) return;
    pid_t now[kMostThreads];
    const size_t count = ListThreads(now, kMostThreads);
    for (size_t i = 0; i < count; ++i)
        if (!std::binary_search(before_, before_ + before_count_, now[i])) started_[started_count_++] = now[i];
    Restore();
}

void ThreadsInMask::Watch() {
    if (!active_ || started_count_ == 0) return;
    ++pictures_;
    // Every thread has run once a few pictures went through: looking at
    // pictures 1, 2, 4, ... 64 catches the late ones at next to no cost.
    if (pictures_ <= 64 && (pictures_ & (pictures_ - 1)) == 0) Restore();
}

void ThreadsInMask::Restore() {
    // Only threads still in this process: the number of one that ended may
    // already belong to another process's.
    pid_t now[kMostThreads];
    const size_t count = ListThreads(now, kMostThreads);
    std::sort(now, now + count);
    for (size_t i = 0; i < started_count_; ++i) {
        if (!std::binary_search(now, now + count, started_[i])) continue;
        cpu_set_t set;
        if (sched_getaffinity(started_[i], sizeof set, &set) != 0) continue;  // gone
        if (!Within(set, mask_)) sched_setaffinity(started_[i], sizeof mask_, &mask_);
    }
}

}  // namespace hx::media
