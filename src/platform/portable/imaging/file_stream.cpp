#include "file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_name.h"
#include "imaging_objects.h"
#include "interface/failure_log.h"
#include "output_file.h"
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
    int fd = -1;
    struct stat st {};
    if (const int err = OpenOutputFile(name, &fd, &st)) {
        log::Failure(name.c_str(), "the file could not be created",
                     err == ENXIO   ? "a FIFO that no process reads"
                     : err == ENODEV ? "not a file, character device or pipe"
                                     : std::strerror(err));
        return err == ENODEV ? E_ACCESSDENIED : FromErrno(err);
    }
    fd_ = fd;
    pipe_ = S_ISFIFO(st.st_mode);
    regular_ = S_ISREG(st.st_mode);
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
    const int err = WriteAll(fd_, pending_.data(), pending_.size(), pipe_);
    if (!err) flushed_ += pending_.size();
    pending_.clear();
    if (err) {
        log::Failure(name_.c_str(), "writing failed", std::strerror(err));
        error_ = FromErrno(err);
    }
    return err ? error_ : S_OK;
}

HRESULT FileStream::Commit(DWORD) {
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    return Flush();
}

HRESULT FileStream::TakeBack(ULONG count) {
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    if (!regular_) return E_NOTIMPL;
    if (count <= pending_.size()) {
        pending_.resize(pending_.size() - count);
        return S_OK;
    }
    const uint64_t fromFile = count - pending_.size();
    if (fromFile > flushed_) return E_INVALIDARG;
    pending_.clear();
    if (::lseek(fd_, -static_cast<off_t>(fromFile), SEEK_CUR) < 0) {
        error_ = FromErrno(errno);
        return error_;
    }
    flushed_ -= fromFile;
    return S_OK;
}

HRESULT FileStream::Close() {
    if (fd_ < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    HRESULT hr = Commit(0);
    // Here a file can be removed or replaced while it is open; what was
    // written then lives on under no name, and the file is not complete.
    struct stat st {};
    if (SUCCEEDED(hr) && (::stat(name_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)) {
        log::Failure(name_.c_str(), "the file was removed or replaced while it was written", nullptr);
        hr = ERROR_PATH_NOT_FOUND_RESULT;
    }
    if (::close(fd_) != 0 && SUCCEEDED(hr)) {
        const int err = errno;
        log::Failure(name_.c_str(), "the file could not be closed", std::strerror(err));
        hr = FromErrno(err);
    }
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
