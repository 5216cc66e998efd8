// The host's report file here: HALVIX_LOG_FD=FD:DEVICE:INODE, read once as
// the library is loaded (the Python package's way of receiving the lines of
// its own recordings without printing them). Lines go to descriptor FD only
// while it is an open regular file with that device and inode number, so a
// malformed value, or a number inherited by a process where it stands for
// another file (a pipe, a terminal, someone's output), is never written to.
#include "reporting/report_descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace hx {
namespace {

struct Given {
    int fd = -1;
    uintmax_t device = 0;
    uintmax_t inode = 0;
};

// Digits only, up to the separator (or the end when separator is '\0').
bool ReadNumber(const char*& text, char separator, uintmax_t& number) {
    if (*text < '0' || *text > '9') return false;
    number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        if (number > (UINTMAX_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    if (*text != separator) return false;
    if (separator) ++text;
    return true;
}

bool IsTheFile(const Given& given) {
    struct stat status;
    if (given.fd < 0 || fstat(given.fd, &status) != 0) return false;
    return S_ISREG(status.st_mode) && static_cast<uintmax_t>(status.st_dev) == given.device &&
           static_cast<uintmax_t>(status.st_ino) == given.inode;
}

Given ReadGiven() {
    Given given;
    const char* text = std::getenv("HALVIX_LOG_FD");
    uintmax_t fd = 0;
    if (!text || !ReadNumber(text, ':', fd) || !ReadNumber(text, ':', given.device) ||
        !ReadNumber(text, '\0', given.inode) || fd > static_cast<uintmax_t>(INT_MAX))
        return Given{};
    given.fd = static_cast<int>(fd);
    return IsTheFile(given) ? given : Given{};
}

// Read as the library loads: the package sets the variable just before and
// takes it back out of the environment right after.
const Given kGiven = ReadGiven();

}  // namespace

bool ReportDescriptorGiven() noexcept { return kGiven.fd >= 0; }

void WriteToReportDescriptor(const char* line, size_t length) noexcept {
    if (!IsTheFile(kGiven)) return;
    while (length > 0) {
        const ssize_t written = write(kGiven.fd, line, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace hx
