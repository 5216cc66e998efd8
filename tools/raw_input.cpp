/*
 * Reads raw bytes through one stdio stream and sorts out why a read came up short. Read carries on
 * after an interruption that is not a stop signal, and latches other errors so that later calls
 * return 0.
 */
#include "raw_input.h"

#include <cerrno>
#include <cstring>

#include "interruption.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace halvix_record {

namespace {
constexpr size_t kStreamBuffer = size_t{1} << 20;
}

RawInput::~RawInput() {
    if (file_ && owned_) std::fclose(file_);
}

bool RawInput::Open(const std::string& path, std::string* error) {
    if (path == "-") {
        file_ = stdin;
        owned_ = false;
        name_ = "standard input";
#if defined(_WIN32)
        // Text mode would translate line ends inside the raw data.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            *error = std::strerror(errno);
            return false;
        }
        owned_ = true;
        name_ = "'" + path + "'";
    }
    buffer_.reset(new (std::nothrow) char[kStreamBuffer]);
    // Has to come before the first read; if the allocation failed, the stream keeps its default
    // buffer.
    if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
    return true;
}

size_t RawInput::Read(void* dst, size_t bytes) {
    if (!file_ || failed_) return 0;
    size_t got = 0;
    while (got < bytes) {
        got += std::fread(static_cast<char*>(dst) + got, 1, bytes - got, file_);
        if (got == bytes || !std::ferror(file_)) break;
        // A signal that stops the recording ends the read; any other one
        // only interrupted it.
        if (errno == EINTR) {
            // The error flag is sticky: left set, it would make a later end of stream look like a
            // failure.
            std::clearerr(file_);
            if (InterruptingSignal() != 0) break;
            continue;
        }
        failed_ = true;
        failure_ = std::strerror(errno);
        break;
    }
    return got;
}

}  // namespace halvix_record
