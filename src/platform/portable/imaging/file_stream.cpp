#include "file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_name.h"
#include "imaging_objects.h"
#include "write_without_sigpipe.h"

namespace hx {
namespace {

constexpr size_t kFlushBytes = 1 << 16;

HRESULT FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND_RESULT;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL_RESULT;
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return ERROR_WRITE_FAULT_RESULT;
    }
}

// Files, character devices (/dev/null, a terminal) and pipes a process
// reads take a GIF written front to back; a block device does not.
bool Accepted(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode); }

}  // namespace

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

HRESULT FileStream::InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) {
    if (fd_ >= 0 || closed_) return WINCODEC_ERR_WRONGSTATE;
    if (dwDesiredAccess != GENERIC_WRITE) return E_INVALIDARG;  // a write-only stream
    std::string name;
    try {
        if (!NarrowFileName(wzFileName, &name)) return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A disk is never opened for writing, even to be refused: closing it
    // would have the system probe it again.
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !Accepted(st.st_mode)) return E_ACCESSDENIED;
    int fd;
    do {
        // Without waiting: a FIFO that no process reads fails here (ENXIO)
        // instead of holding the host in open() until a reader comes, and so
        // do a lease another process holds on the file and a line waiting for
        // a carrier.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FromErrno(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    // Writes wait for a slow reader like for a slow disk.
    if (::fstat(fd, &st) != 0 || !Accepted(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    fd_ = fd;
    pipe_ = S_ISFIFO(st.st_mode);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    name_ = std::move(name);
    return S_OK;
}

HRESULT FileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return E_POINTER;
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    try {
        const auto* bytes = static_cast<const uint8_t*>(pv);
        pending_.insert(pending_.end(), bytes, bytes + cb);
    } catch (const std::bad_alloc&) {
        error_ = E_OUTOFMEMORY;
        return error_;
    }
    if (pending_.size() >= kFlushBytes) {
        HRESULT hr = Flush();
        if (FAILED(hr)) return hr;
    }
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT FileStream::Flush() {
    size_t done = 0;
    while (done < pending_.size()) {
        const uint8_t* from = pending_.data() + done;
        const size_t left = pending_.size() - done;
        ssize_t n = pipe_ ? WriteWithoutSigpipe(fd_, from, left) : ::write(fd_, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = FromErrno(n < 0 ? errno : ENOSPC);
            pending_.clear();
            return error_;
        }
        done += static_cast<size_t>(n);
    }
    pending_.clear();
    return S_OK;
}

HRESULT FileStream::Commit(DWORD) {
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    return Flush();
}

HRESULT FileStream::Close() {
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    HRESULT hr = Commit(0);
    // Here a file can be removed or replaced while it is open; what was
    // written then lives on under no name, and the file is not complete.
    struct stat st {};
    if (SUCCEEDED(hr) && (::stat(name_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_))
        hr = ERROR_PATH_NOT_FOUND_RESULT;
    if (::close(fd_) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
    fd_ = -1;
    closed_ = true;
    if (FAILED(hr)) error_ = hr;
    return hr;
}

HRESULT CreateFileStream(IWICStream** stream) {
    if (!stream) return E_INVALIDARG;
    return Hand(new (std::nothrow) FileStream(), stream);
}

}  // namespace hx
