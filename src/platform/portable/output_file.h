// A recording's output, opened once and written through that one descriptor
// to the end: never opened again by name, so a second open can neither wait
// where the first did not nor meet a file the host's umask made read-only.
// Opening does not wait either: a FIFO that no process reads, a lease
// another process holds or a line waiting for a carrier would otherwise
// hold the host in open() for ever. What the file held before is kept until
// the recording is known to start, so a recording refused before then
// destroys nothing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "outputs_in_use.h"

namespace hx {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path for writing, creating it (mode 0666, less the umask) when
    // it is not there. Files, character devices and pipes a process reads
    // are taken; a disk is never opened, even to be refused, as closing it
    // has the system probe it again. A regular file is opened for reading
    // too when read_back is set. Returns 0, or an errno value: ENXIO for a
    // FIFO nobody reads, ENODEV for a kind not taken, EALREADY for a file
    // or FIFO another recording of this process is writing.
    int Open(const std::string& path, bool read_back);
    // What a failure of Open or Write means, for the log.
    static const char* Describe(int error);

    // Before the first byte: empties a regular file that held something.
    // Returns 0 or an errno value.
    int Begin();
    // Writes all of data. A pipe or device is written without blocking:
    // when it takes nothing for kStallSeconds, the write fails (ETIMEDOUT).
    // Returns 0 or an errno value (ENOSPC for a write that took nothing).
    int Write(const void* data, size_t size);
    static constexpr int kStallSeconds = 10;
    // A regular file's: writes all of data at offset, leaving the file's
    // position where it was. Returns 0 or an errno value.
    int WriteAt(uint64_t offset, const void* data, size_t size);
    // A regular file's: cuts the file back to size bytes and puts the
    // position there. Returns 0 or an errno value.
    int CutBack(uint64_t size);
    // Puts the position of the next Write at offset. Returns 0 or an errno
    // value.
    int MoveTo(uint64_t offset);

    // Whether the name still leads to the file opened.
    bool StillAtPath() const;
    // Closes it. A file this recording created and never began is removed,
    // if it is still the one at the name and still empty. Returns 0 or the
    // errno value of close.
    int Close();

    int fd() const { return fd_; }
    bool regular() const { return S_ISREG(st_.st_mode); }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    struct stat st_ {};
    std::string path_;
    bool created_ = false;  // by this recording, as Open found out
    bool begun_ = false;
    OutputInUse in_use_;
};

}  // namespace hx
