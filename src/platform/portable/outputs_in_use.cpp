#include "outputs_in_use.h"

#include <mutex>

namespace hx {
namespace {

// Neither has a destructor that does anything: recordings finishing while
// the process exits still find them.
std::mutex lock;
OutputInUse* first = nullptr;

}  // namespace

bool OutputInUse::Take(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> guard(lock);
    if (held_) return false;
    for (const OutputInUse* hold = first; hold; hold = hold->next_)
        if (hold->device_ == device && hold->inode_ == inode) return false;
    device_ = device;
    inode_ = inode;
    held_ = true;
    previous_ = nullptr;
    next_ = first;
    if (first) first->previous_ = this;
    first = this;
    return true;
}

void OutputInUse::Release() {
    std::lock_guard<std::mutex> guard(lock);
    if (!held_) return;
    if (previous_) previous_->next_ = next_;
    else first = next_;
    if (next_) next_->previous_ = previous_;
    previous_ = next_ = nullptr;
    held_ = false;
}

}  // namespace hx
