// Getting the memory that recordings freed back to the system. With glibc's
// defaults it mostly stays in the process: each encoder thread allocates
// from an arena of its own, and the free top of such an arena is given back
// only beyond a threshold that glibc raises to twice the largest mapped
// block freed so far (18 MB once an HEVC encoder has closed), while
// malloc_trim never reaches it. With some twenty arenas, that is hundreds of
// megabytes kept after the recordings have ended.
#pragma once

namespace hx {

// Fixes the allocator's thresholds (blocks of 1 MiB and more are mapped on
// their own; an arena keeps at most 2 MiB of free top), unless the
// environment sets them. Once per process, before the first recording.
void KeepArenaTopsSmall();

// Hands free pages inside the arenas back to the system.
void TrimArenas();

}  // namespace hx
