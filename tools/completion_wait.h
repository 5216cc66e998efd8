// Waits for a recording's completion callback, which an MP4 recorder makes
// on a worker thread of the library, possibly after HXFinishWriting returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace halvix_record {

class CompletionWait {
public:
    // The RecordingCallback; its context is the CompletionWait.
    static void Callback(void* context, const char* path);

    // Blocks until the callback came; true when it reported a path.
    bool Wait();
    std::string path();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool done_ = false;
    bool ok_ = false;
    std::string path_;
};

}  // namespace halvix_record
