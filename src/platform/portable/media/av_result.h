// Result codes for the failures FFmpeg reports.
#pragma once

#include "com.h"

namespace hx::media {

// Maps an AVERROR value (negative) to the nearest result code.
HRESULT ResultFromAvError(int averror);

}  // namespace hx::media
