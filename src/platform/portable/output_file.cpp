#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hx {
namespace {

bool Accepted(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode); }

}  // namespace

int OpenOutputFile(const std::string& path, int* fd, struct stat* st) {
    *fd = -1;
    if (::stat(path.c_str(), st) == 0 && !Accepted(st->st_mode)) return ENODEV;
    int opened;
    do {
        opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    const int flags = ::fcntl(opened, F_GETFL);
    if (::fstat(opened, st) != 0 || !Accepted(st->st_mode) || flags < 0 ||
        ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(opened);
        return ENODEV;
    }
    *fd = opened;
    return 0;
}

}  // namespace hx
