// Result codes for the failures FFmpeg reports.
#pragma once

#include "com.h"

namespace hx::media {

// Maps an AVERROR value (negative) to the nearest result code.
HRESULT ResultFromAvError(int averror);

class Muxer;
// Reports, for the muxer's file, that an encoder did not open and FFmpeg's
// reason.
void ReportOpenFailure(const Muxer* muxer, const char* what, int averror);

}  // namespace hx::media
