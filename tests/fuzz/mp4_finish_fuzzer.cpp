// Hands the fuzzer's bytes to the regular finish as the file it finishes.
// Whatever the file holds, the finish must end soon, touch no memory
// outside its own, and either refuse the file untouched or leave one it
// would not change again.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/regular_mp4.h"

namespace {

// One file in memory for every input: MakeRegular takes a descriptor.
int File() {
    static const int fd = ::memfd_create("mp4-finish-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

std::vector<uint8_t> Contents(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    return bytes;
}

// A regular file: its top-level boxes read to the end, no fragment among
// them, and one movie box, the last.
bool Regular(const std::vector<uint8_t>& file) {
    using hx::mp4::FourCC;
    int movies = 0;
    uint32_t last = 0;
    for (uint64_t at = 0; at < file.size();) {
        hx::mp4::Box box;
        if (!hx::mp4::ReadBoxHeader(file.data() + at, std::min<size_t>(16, file.size() - at), at, file.size(), &box))
            return false;
        if (box.type == FourCC("moof")) return false;
        movies += box.type == FourCC("moov");
        last = box.type;
        at = box.End();
    }
    return movies == 1 && last == FourCC("moov");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = File();
    if (::ftruncate(fd, 0) != 0 || (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
    const int err = hx::mp4::MakeRegular(fd);
    const std::vector<uint8_t> after = Contents(fd);
    if (err != 0) {
        // Refused: nothing was written.
        if (after.size() != size || !std::equal(after.begin(), after.end(), data)) {
            std::fprintf(stderr, "the finish failed (%d) and changed the file\n", err);
            std::abort();
        }
    } else if (after.size() != size && (!Regular(after) || hx::mp4::MakeRegular(fd) != 0 || Contents(fd) != after)) {
        // A file it changed is regular: another finish leaves it as it is.
        std::fprintf(stderr, "a finished file is not regular\n");
        std::abort();
    }
    return 0;
}
