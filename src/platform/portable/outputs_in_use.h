// The outputs this process's recordings are writing, by file identity
// (device and inode), so that two recordings never write one file: a second
// name for it (a link, another spelling of the path) is the same file.
#pragma once

#include <sys/types.h>

namespace hx {

// One recording's hold on its output. Holds live in the objects that own
// them, linked together, so that taking one never allocates and nothing of
// them outlives the library's last recording.
class OutputInUse {
public:
    OutputInUse() = default;
    ~OutputInUse() { Release(); }
    OutputInUse(const OutputInUse&) = delete;
    OutputInUse& operator=(const OutputInUse&) = delete;

    // Takes the file for this recording; false, taking nothing, when
    // another recording of this process holds it.
    bool Take(dev_t device, ino_t inode);
    // Lets the file go (when it is closed); nothing when none is held.
    void Release();
    bool held() const { return held_; }

private:
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool held_ = false;
    OutputInUse* previous_ = nullptr;
    OutputInUse* next_ = nullptr;
};

}  // namespace hx
