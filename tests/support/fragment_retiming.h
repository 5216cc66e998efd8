// Fixtures made from a fragmented file: the same samples, decoded later or
// shown from another point of their track, as another writer could have
// timed them.
#pragma once

#include <cstdint>

#include "mp4_boxes.h"

namespace hx::test {

// Moves every decode time of the track's fragments later by shift (its media
// timescale) and makes each edit that shows media show it from media_time.
// False when the file has no such track, no edit list for it or no fragment.
bool RetimeFragmentedTrack(FileBytes* file, uint32_t track_id, uint64_t shift, int64_t media_time);

// Gives the track's fragment number `fragment` (0-based, in file order)
// the decode time `time`. False when there is no such fragment, or its
// decode time is written in 32 bits and time does not fit.
bool SetFragmentDecodeTime(FileBytes* file, uint32_t track_id, size_t fragment, uint64_t time);

}  // namespace hx::test
