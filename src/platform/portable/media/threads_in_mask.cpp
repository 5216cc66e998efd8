#include "threads_in_mask.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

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

// A file of one of this process's threads (/proc/self/task/<thread>/<what>),
// read without allocating into text, ended with a NUL; its length, or 0 for
// a thread that ended or is another process's.
size_t ReadTaskFile(pid_t thread, const char* what, char* text, size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(thread), what);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    text[length] = '\0';
    return length;
}

// Whether a thread of this process carries the name.
bool Named(pid_t thread, const char* name) {
    char comm[32];
    size_t length = ReadTaskFile(thread, "comm", comm, sizeof comm);
    if (length > 0 && comm[length - 1] == '\n') --length;
    return length > 0 && length == std::strlen(name) && std::memcmp(comm, name, length) == 0;
}

// Whether a thread of this process is waiting to run or running (state R).
bool Runnable(pid_t thread) {
    char stat[512];
    if (ReadTaskFile(thread, "stat", stat, sizeof stat) == 0) return false;
    // "tid (name) S ...": the name may hold anything but the last ')'.
    const char* end = std::strrchr(stat, ')');
    return end && end[1] == ' ' && end[2] == 'R';
}

// Calls visit for each thread of this process that carries the name, as the
// threads are now (those started since included); how many there are.
template <class Visit>
size_t ForEachNamed(const char* name, Visit visit) {
    constexpr size_t kMostThreads = 512;
    pid_t now[kMostThreads];
    const size_t count = ListThreads(now, kMostThreads);
    size_t named = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!Named(now[i], name)) continue;
        ++named;
        visit(now[i]);
    }
    return named;
}

bool Within(const cpu_set_t& inner, const cpu_set_t& outer) {
    cpu_set_t both;
    CPU_AND(&both, &inner, &outer);
    return CPU_EQUAL(&both, &inner);
}

struct OpenCall {
    int (*open)(void*);
    void* context;
    const char* name;
    int result;
    std::exception_ptr thrown;
};

void* RunOpen(void* argument) {
    auto* call = static_cast<OpenCall*>(argument);
    // Threads are born with their creator's name: the library's keep this
    // one until they rename themselves (libx265's never do).
    pthread_setname_np(pthread_self(), call->name);
    try {
        call->result = call->open(call->context);
    } catch (...) {
        call->thrown = std::current_exception();
    }
    return nullptr;
}

}  // namespace

int ThreadsInMask::Open(int (*open)(void*), void* context) {
    active_ = false;
    pictures_ = 0;
    CPU_ZERO(&mask_);
    const long machine = sysconf(_SC_NPROCESSORS_CONF);
    if (sched_getaffinity(0, sizeof mask_, &mask_) != 0 || (machine > 0 && CPU_COUNT(&mask_) >= machine))
        return open(context);  // nowhere to leave to

    // A name per open, so that encoders opened at once on threads of
    // different masks each take only their own (15 characters at most).
    static std::atomic<unsigned> opened{0};
    std::snprintf(name_, sizeof name_, "halvix-%u", opened.fetch_add(1, std::memory_order_relaxed) % 100000000u);
    OpenCall call{open, context, name_, 0, nullptr};
    // A new thread takes the caller's processors, priority and signal
    // mask, and passes them on to those the library starts.
    pthread_t opener;
    if (pthread_create(&opener, nullptr, &RunOpen, &call) != 0) return open(context);
    pthread_join(opener, nullptr);
    if (call.thrown) std::rethrow_exception(call.thrown);
    // libx265's threads set their own processors (every processor of the
    // machine's memory node) when they first run, then wait for work: those
    // still to run are let run first, briefly, so that they are put back
    // once they have.
    WaitUntilStartedRest();
    active_ = Restore() > 0;
    return call.result;
}

void ThreadsInMask::WaitUntilStartedRest() const {
    constexpr int kLongestWaitMs = 200;
    for (int waited = 0; waited < kLongestWaitMs; ++waited) {
        bool any = false;
        ForEachNamed(name_, [&](pid_t thread) { any = any || Runnable(thread); });
        if (!any) return;
        usleep(1000);
    }
}

void ThreadsInMask::Watch() {
    if (!active_) return;
    ++pictures_;
    // Every thread has run once a few pictures went through: looking at
    // pictures 1, 2, 4, ... 64 catches the late ones at next to no cost,
    // and those the encoder's own threads started since (born with the
    // name, and with their creator's processors).
    if (pictures_ <= 64 && (pictures_ & (pictures_ - 1)) == 0) Restore();
}

size_t ThreadsInMask::Restore() const {
    // Looked up by name each time: the number of a thread that ended may
    // already belong to another thread.
    return ForEachNamed(name_, [this](pid_t thread) {
        cpu_set_t set;
        if (sched_getaffinity(thread, sizeof set, &set) != 0) return;  // gone
        if (!Within(set, mask_)) sched_setaffinity(thread, sizeof mask_, &mask_);
    });
}

}  // namespace hx::media
