// For benchmarks only: the library itself never fixes its encoders' threads.
#pragma once

#include "media/encoder_threads.h"

namespace hx::media {

// Fixes the threads every encoder opened from now on takes, whatever the
// rule says, so that a benchmark can weigh the alternatives; nullptr goes
// back to the rule.
void FixEncoderThreads(const EncoderThreads* fixed);

}  // namespace hx::media
