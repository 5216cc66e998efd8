#include "raw_input.h"

#include <cerrno>
#include <cstring>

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
    if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBuffer);
    return true;
}

size_t RawInput::Read(void* dst, size_t bytes) {
    if (!file_ || failed_) return 0;
    const size_t got = std::fread(dst, 1, bytes, file_);
    if (got < bytes && std::ferror(file_)) {
        failed_ = true;
        failure_ = std::strerror(errno);
    }
    return got;
}

}  // namespace halvix_record
