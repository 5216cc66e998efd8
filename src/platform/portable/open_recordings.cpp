#include "open_recordings.h"

#include <mutex>

#include "buffer_pool.h"
#include "freed_memory.h"

namespace hx {
namespace {

std::mutex counting;
long open_count = 0;

}  // namespace

OpenRecording::OpenRecording() {
    std::lock_guard<std::mutex> lock(counting);
    ++open_count;
}

long OpenRecording::Count() {
    std::lock_guard<std::mutex> lock(counting);
    return open_count;
}

OpenRecording::~OpenRecording() {
    {
        std::lock_guard<std::mutex> lock(counting);
        if (--open_count > 0) return;
    }
    // Outside the lock: a recording that opens meanwhile only finds the
    // pool empty, and takes fresh memory for its first frames.
    BufferPool::Instance().FreeIdle();
    TrimArenas();
}

}  // namespace hx
