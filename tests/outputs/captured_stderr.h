// What the library reports while a test runs (HALVIX_LOG=error), read from
// standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_files.h"

namespace hx::robust {

// Standard error, into a file while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { Stop(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    // What was written so far; standard error is itself again.
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        return test::ReadFile(file_);
    }

private:
    std::string file_;
    int saved_ = -1;
};

}  // namespace hx::robust
