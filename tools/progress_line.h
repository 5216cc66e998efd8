// The line on standard error that shows how a recording is going, when
// someone is watching it (standard error is a terminal).
#pragma once

#include <chrono>
#include <cstdint>

namespace halvix_record {

class ProgressLine {
public:
    // enabled: false draws nothing (--quiet, or standard error not a terminal).
    explicit ProgressLine(bool enabled);

    // Redraws the line, at most a few times a second.
    void Update(int64_t frames);
    // Draws the final figures and ends the line, so messages after it start
    // on a line of their own.
    void Finish(int64_t frames);

private:
    void Draw(int64_t frames);

    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace halvix_record
