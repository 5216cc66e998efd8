// A byte stream read in large blocks: a file, or standard input for "-".
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace halvix_record {

class RawInput {
public:
    RawInput() = default;
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // Opens the file, or takes standard input for "-". On failure, *error
    // holds the system's reason.
    bool Open(const std::string& path, std::string* error);

    // Fills dst with up to bytes bytes; fewer only when the stream ends,
    // fails (see failed()) or a signal stops the recording (see
    // interruption.h). Blocks on pipes until the bytes arrive.
    size_t Read(void* dst, size_t bytes);

    bool failed() const { return failed_; }
    // The system's reason for the last failure.
    const std::string& failure() const { return failure_; }
    // The name to show in messages.
    const std::string& name() const { return name_; }

private:
    FILE* file_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    std::string failure_;
    std::string name_;
    // The stream's buffer: big enough that small frames cost one system
    // call per many frames. Outlives file_ (closed in the destructor body).
    std::unique_ptr<char[]> buffer_;
};

}  // namespace halvix_record
