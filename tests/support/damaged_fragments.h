// Fixtures made by damaging a fragmented file's fragment headers the way a
// crafted file could: fields that are each valid, together describing far
// more than the file holds.
#pragma once

#include <cstdint>

#include "mp4_boxes.h"

namespace hx::test {

// Makes the first track run of the first fragment a run of count samples
// that takes every field from the defaults, and makes the defaults' sample
// size 0, so the run claims count samples of no bytes. False when the file
// has no fragment with a run.
bool MakeRunOfEmptyDefaults(FileBytes* file, uint32_t count);

}  // namespace hx::test
