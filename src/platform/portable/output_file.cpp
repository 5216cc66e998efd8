#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "write_without_sigpipe.h"

namespace hx {
namespace {

bool Accepted(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode); }

int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int OutputFile::Open(const std::string& path, bool read_back) {
    Close();
    try {
        path_ = path;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // Whether the file is there, and what it is, decides how it is opened:
    // a FIFO opened for reading as well would have a reader in the writer
    // itself. The kind is checked again once it is open, and where it
    // changed in between, it is opened again the other way.
    struct stat st {};
    bool other_than_file = false;
    if (::stat(path.c_str(), &st) == 0) {
        if (!Accepted(st.st_mode)) return ENODEV;
        other_than_file = !S_ISREG(st.st_mode);
    }
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        const bool read_too = read_back && !other_than_file;
        const int flags = (read_too ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        // Nothing is truncated here. Made by this recording only when the
        // exclusive create succeeds; a dangling link, or a file removed
        // meanwhile, is created through the plain open and then kept
        // whatever happens, as it is not known who made it.
        fd = OpenRetrying(path, flags | O_CREAT | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = OpenRetrying(path, flags);
        if (fd < 0 && errno == ENOENT) fd = OpenRetrying(path, flags | O_CREAT);
        if (fd < 0) return errno;
        if (::fstat(fd, &st) != 0 || !Accepted(st.st_mode)) {
            ::close(fd);
            return ENODEV;
        }
        if (read_too != (read_back && S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            other_than_file = !S_ISREG(st.st_mode);
        }
    }
    if (fd < 0) return ENODEV;
    // A file's writes wait like any others; a pipe's or device's are
    // bounded in Write instead.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return ENODEV;
    }
    // Devices are shared by nature (/dev/null takes any number); files and
    // FIFOs written by two recordings would hold neither whole.
    if (!S_ISCHR(st.st_mode) && !in_use_.Take(st.st_dev, st.st_ino)) {
        // Left as it is, even if it was made here a moment ago: the other
        // recording opened it meanwhile and writes it.
        ::close(fd);
        return EALREADY;
    }
    fd_ = fd;
    st_ = st;
    created_ = created;
    begun_ = false;
    return 0;
}

const char* OutputFile::Describe(int error) {
    switch (error) {
        case ENXIO:
            return "a FIFO that no process reads";
        case ENODEV:
            return "not a file, character device or pipe";
        case EALREADY:
            return "the file is being written by another recording of this process";
        case ETIMEDOUT:
            static_assert(kStallSeconds == 10, "the words say how long");
            return "the output took nothing for 10 s";
        default:
            return std::strerror(error);
    }
}

int OutputFile::Begin() {
    if (fd_ < 0) return EBADF;
    if (begun_) return 0;
    begun_ = true;
    struct stat now {};
    if (!regular() || (::fstat(fd_, &now) == 0 && now.st_size == 0)) return 0;
    return ::ftruncate(fd_, 0) == 0 ? 0 : errno;
}

int OutputFile::Write(const void* data, size_t size) {
    const bool pipe = S_ISFIFO(st_.st_mode);
    const auto* bytes = static_cast<const unsigned char*>(data);
    int64_t deadline = -1;  // set while the output takes nothing
    for (size_t done = 0; done < size;) {
        const ssize_t n = pipe ? WriteWithoutSigpipe(fd_, bytes + done, size - done)
                               : ::write(fd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            deadline = -1;
            continue;
        }
        if (n == 0) return ENOSPC;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // A reader that stalls must not hold the recording, and with it
        // the host waiting on its queue, for ever.
        const int64_t now = NowMs();
        if (deadline < 0) deadline = now + int64_t{kStallSeconds} * 1000;
        if (now >= deadline) return ETIMEDOUT;
        pollfd waiting{fd_, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

int OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return EBADF;
    if (!regular()) return ESPIPE;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return ENOSPC;
        if (errno != EINTR) return errno;
    }
    return 0;
}

int OutputFile::CutBack(uint64_t size) {
    if (fd_ < 0) return EBADF;
    if (!regular()) return ESPIPE;
    int err = 0;
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    const int moved = MoveTo(size);
    return err ? err : moved;
}

int OutputFile::MoveTo(uint64_t offset) {
    if (fd_ < 0) return EBADF;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

bool OutputFile::StillAtPath() const {
    struct stat now {};
    return fd_ >= 0 && ::stat(path_.c_str(), &now) == 0 && now.st_dev == st_.st_dev && now.st_ino == st_.st_ino;
}

int OutputFile::Close() {
    if (fd_ < 0) return 0;
    // A file made for a recording that never began holds nothing of anyone:
    // it goes, unless it is no longer the one at the name or someone wrote
    // to it. (Between the look and the unlink another process could still
    // put a file of its own there; no call removes a name only if it leads
    // to a given file.)
    struct stat now {};
    if (created_ && !begun_ && in_use_.held() && ::fstat(fd_, &now) == 0 && now.st_size == 0 && StillAtPath())
        ::unlink(path_.c_str());
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    in_use_.Release();
    created_ = begun_ = false;
    return closed;
}

}  // namespace hx
