// The yardstick of a host's commit: copying the same frame into one of a
// few frame-sized buffers in turn, as a recorder copying into a pool would,
// timed in the same process and so under the same load.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "statistics.h"

namespace bench {

class CopyTimer {
public:
    explicit CopyTimer(size_t bytes) : targets_(3, std::vector<uint8_t>(bytes, 1)) {}
    void Time(const uint8_t* frame) {
        uint8_t* target = targets_[ms_.size() % targets_.size()].data();
        const size_t bytes = targets_[0].size();
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target, frame, bytes);
        ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Keeps the copy from being optimised away.
        if (target[bytes / 2] == 0x5a && target[0] == 0xa5) std::printf("#");
    }
    double Median() const { return bench::Median(ms_); }

private:
    std::vector<std::vector<uint8_t>> targets_;
    std::vector<double> ms_;
};

}  // namespace bench
