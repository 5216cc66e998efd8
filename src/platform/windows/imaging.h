// The Windows Imaging Component: factory, bitmaps, format converter,
// flip-rotator, palette, stream, GIF encoder and metadata writers.
#pragma once

#include "com.h"

#include <wincodec.h>

#if defined(__MINGW32__)
// The Windows SDK declares the type of the pointer a bitmap lock hands out
// as BYTE*; this toolchain's headers do not declare it. Should a later one
// do so, re-declaring an alias to the same type is still valid C++.
using WICInProcPointer = BYTE*;
#endif
