// Host timestamps (nanoseconds) as the media framework's sample times.
#pragma once

#include <cstdint>

namespace hx {

// 100-nanosecond units, truncated toward zero; no base time is subtracted.
constexpr int64_t ToSampleTime(int64_t timestamp) { return timestamp / 100; }

}  // namespace hx
