// A file in a folder that has no name until it is complete (Linux's
// O_TMPFILE): a run that is killed leaves nothing, as the file goes with
// the last descriptor. The library opens its output by name, once when the
// recorder is created and once more to check it at the finish, so a name
// for it (a symbolic link to the descriptor, /proc/self/fd/N) exists only
// during those two moments.
#pragma once

#include <string>

namespace halvix_record {

class UnnamedFile {
public:
    UnnamedFile() = default;
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Creates the file in folder, to be opened through linkName (a free
    // name in that folder). False where the file system, /proc or the
    // folder cannot do this (nothing is then left behind).
    bool Create(const std::string& folder, const std::string& linkName);
    bool created() const { return fd_ >= 0; }

    // Puts linkName in place, for the library to open or check the file
    // by; Hide removes it again. Show returns false, with an errno value in
    // *err, when the link could not be made.
    bool Show(int* err);
    void Hide();

    // Gives the file its name, failing where a file has that name already.
    // Its permissions are those of a new file (0666 less the umask), or
    // mode when that is not negative. Returns 0 or an errno value.
    int LinkAs(const std::string& path, int mode);

    // Lets the file go: unless it was linked, nothing of it remains.
    void Close();

private:
    int fd_ = -1;
    std::string fdPath_;    // /proc/self/fd/N
    std::string linkName_;  // the name shown to the library
    bool shown_ = false;
};

}  // namespace halvix_record
