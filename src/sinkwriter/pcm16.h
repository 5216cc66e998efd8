// Float audio as signed 16-bit PCM.
#pragma once

#include <cstdint>

namespace hx {

// Scales by 32767 in single precision and truncates toward zero. Products
// beyond the 16-bit range saturate rather than wrap, and NaN gives silence.
inline int16_t ConvertToPcm16(float value) {
    const float product = value * 32767.0f;
    if (!(product == product)) return 0;
    if (product >= 32767.0f) return 32767;
    if (product <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(product));
}

}  // namespace hx
