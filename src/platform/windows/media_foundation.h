// Media Foundation: start-up, attribute stores, media types, memory buffers,
// samples, image copy, the sink writer, and the codec and colour-converter
// identifiers the recorders name.
#pragma once

#include "com.h"

#include <mfapi.h>
#include <mfidl.h>  // before mfreadwrite.h, which uses its interfaces
#include <mfreadwrite.h>
#include <mferror.h>
#include <codecapi.h>   // eAVEncH265VProfile
#include <wmcodecdsp.h> // CLSID_CColorConvertDMO
