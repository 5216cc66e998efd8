#include "unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace halvix_record {

UnnamedFile::~UnnamedFile() { Close(); }

bool UnnamedFile::Create(const std::string& folder, const std::string& linkName) {
    Close();
#ifdef O_TMPFILE
    // Readable too: an MP4 is read back for its regular finish.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;  // EOPNOTSUPP, EISDIR (an old kernel): no unnamed files here
    fd_ = fd;
    fdPath_ = "/proc/self/fd/" + std::to_string(fd);
    linkName_ = linkName;
    struct stat viaProc {}, direct {};
    int err = 0;
    // The library must reach the very file through the link.
    if (::stat(fdPath_.c_str(), &viaProc) != 0 || ::fstat(fd_, &direct) != 0 || viaProc.st_ino != direct.st_ino ||
        viaProc.st_dev != direct.st_dev || !Show(&err)) {
        Close();
        return false;
    }
    Hide();
    return true;
#else
    (void)folder;
    (void)linkName;
    return false;
#endif
}

bool UnnamedFile::Show(int* err) {
    if (fd_ < 0) {
        *err = EBADF;
        return false;
    }
    if (shown_) return true;
    if (::symlink(fdPath_.c_str(), linkName_.c_str()) != 0) {
        *err = errno;
        return false;
    }
    shown_ = true;
    return true;
}

void UnnamedFile::Hide() {
    if (!shown_) return;
    shown_ = false;
    // Only the link made here: a name that leads elsewhere is someone else's.
    char target[PATH_MAX];
    const ssize_t n = ::readlink(linkName_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == fdPath_) ::unlink(linkName_.c_str());
}

int UnnamedFile::LinkAs(const std::string& path, int mode) {
    if (fd_ < 0) return EBADF;
    if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return errno;
    // Following the magic link /proc/self/fd/N names the file itself; no
    // privilege is needed for that, unlike AT_EMPTY_PATH.
    if (::linkat(AT_FDCWD, fdPath_.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    return 0;
}

void UnnamedFile::Close() {
    Hide();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace halvix_record
