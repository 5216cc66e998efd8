/*
 * Gathers written bytes in memory and passes them to a file in large pieces, or sooner on a
 * commit, a close or a replacement of the last byte. A stream is opened once, written and patched,
 * then closed for good. The calls that write first check that the file is open and then the
 * latched error_, and failed file writes go through Failed, which logs and latches them. flushed_
 * counts the bytes the file has taken and pending_ holds those after them, so offsets for patching
 * refer to flushed bytes.
 */
#include "file_stream.h"

#include <cerrno>
#include <cstring>

#include "file_name.h"
#include "imaging_objects.h"
#include "output_file.h"
#include "reporting/failure_log.h"

namespace hx {
namespace {

// A threshold, not a cap: with 65000 bytes pending, a write of 600 makes 65600, which passes
// 65536, and all of them go out in one piece.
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
        case EALREADY:
            return ERROR_SHARING_VIOLATION_RESULT;
        default:
            return ERROR_WRITE_FAULT_RESULT;
    }
}

}  // namespace

FileStream::~FileStream() = default;

HRESULT FileStream::InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) {
    // The descriptor is gone again after Close, so closed_ is what keeps a finished stream from
    // being opened a second time.
    if (output_.fd() >= 0 || closed_) return WINCODEC_ERR_WRONGSTATE;
    if (dwDesiredAccess != GENERIC_WRITE) return E_INVALIDARG;  // a write-only stream
    std::string name;
    try {
        if (!NarrowFileName(wzFileName, &name)) return E_INVALIDARG;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A failed open is logged and returned but not latched in error_. ENODEV is translated here,
    // because FromErrno would turn it into a write fault.
    if (const int err = output_.Open(name, false)) {
        log::Failure(name.c_str(), "the file could not be created", OutputFile::Describe(err));
        return err == ENODEV ? E_ACCESSDENIED : FromErrno(err);
    }
    return S_OK;
}

HRESULT FileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    // Cleared first, so that every failure below reports no bytes written.
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return E_POINTER;
    if (output_.fd() < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    try {
        const auto* bytes = static_cast<const uint8_t*>(pv);
        pending_.insert(pending_.end(), bytes, bytes + cb);
    } catch (const std::bad_alloc&) {
        // Latched, because these bytes are lost and anything written after them would land in the
        // wrong place.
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
    if (pending_.empty()) return S_OK;
    // What the file held goes with the first bytes of the new one: a
    // recording that writes nothing leaves it as it was.
    int err = output_.Begin();
    if (!err) err = output_.Write(pending_.data(), pending_.size());
    // Counted only on success, while the pending bytes are dropped either way: after a failure
    // error_ stops all further writing.
    if (!err) flushed_ += pending_.size();
    pending_.clear();
    return err ? Failed(err) : S_OK;
}

HRESULT FileStream::Commit(DWORD) {
    if (output_.fd() < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    return Flush();
}

HRESULT FileStream::ReplaceLastByte(const uint8_t* bytes, size_t count) {
    if (output_.fd() < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    // Tested before the flush, so a caller with a pipe or the like gets E_NOTIMPL without an error
    // being latched.
    if (!output_.regular()) return E_NOTIMPL;
    if (!bytes || count == 0) return E_INVALIDARG;
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    if (flushed_ == 0) return E_INVALIDARG;  // no byte to replace
    // The last byte first, at its place: the file then ends in it all
    // along, the bytes between read as zeros until they are written.
    const uint64_t end = flushed_;
    // With 100 bytes in the file and 5 to put in, newEnd is 104: byte 4 goes to offset 103, bytes
    // 1 to 3 to 100 through 102, and byte 0 to 99 last. A count of 1 needs only that final write.
    const uint64_t newEnd = end + (count - 1);
    int err = count > 1 ? output_.WriteAt(newEnd - 1, bytes + count - 1, 1) : 0;
    if (!err && count > 2) err = output_.WriteAt(end, bytes + 1, count - 2);
    if (!err) err = output_.WriteAt(end - 1, bytes, 1);
    if (err) {
        // The old bytes are still whole; what was appended after them goes.
        output_.CutBack(end);
        return Failed(err);
    }
    flushed_ = newEnd;
    // The writes above go to given offsets; the next append must land at the new end.
    const int moved = output_.MoveTo(newEnd);
    return moved ? Failed(moved) : S_OK;
}

HRESULT FileStream::Overwrite(uint64_t offset, const uint8_t* bytes, size_t count) {
    if (output_.fd() < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    if (FAILED(error_)) return error_;
    if (!output_.regular()) return E_NOTIMPL;
    // Written as a subtraction because offset + count could wrap. With 100 bytes flushed, 2 bytes
    // at offset 98 pass and 3 do not. Bytes still pending are out of reach.
    if (!bytes || offset > flushed_ || count > flushed_ - offset) return E_INVALIDARG;
    const int err = output_.WriteAt(offset, bytes, count);
    return err ? Failed(err) : S_OK;
}

HRESULT FileStream::Failed(int err) {
    log::Failure(output_.path().c_str(), "writing failed", OutputFile::Describe(err));
    error_ = FromErrno(err);
    return error_;
}

HRESULT FileStream::Close() {
    if (output_.fd() < 0) return closed_ ? WINCODEC_ERR_WRONGSTATE : WINCODEC_ERR_NOTINITIALIZED;
    // A failed commit does not return early: the file must still be closed, and the first failure
    // is the one reported.
    HRESULT hr = Commit(0);
    // Here a file can be removed or replaced while it is open; what was
    // written then lives on under no name, and the file is not complete.
    if (SUCCEEDED(hr) && !output_.StillAtPath()) {
        log::Failure(output_.path().c_str(), "the file was removed or replaced while it was written", nullptr);
        hr = ERROR_PATH_NOT_FOUND_RESULT;
    }
    if (const int err = output_.Close()) {
        if (SUCCEEDED(hr)) {
            log::Failure(output_.path().c_str(), "the file could not be closed", std::strerror(err));
            hr = FromErrno(err);
        }
    }
    // Set even when closing failed, so later calls answer WINCODEC_ERR_WRONGSTATE.
    closed_ = true;
    if (FAILED(hr)) error_ = hr;
    return hr;
}

HRESULT CreateFileStream(IWICStream** stream) {
    if (!stream) return E_INVALIDARG;
    return Hand(new (std::nothrow) FileStream(), stream);
}

}  // namespace hx
