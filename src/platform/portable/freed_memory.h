// Getting the memory that recordings freed back to the system, without
// touching the allocator's settings, which are the host's. The library's
// own large blocks are pages mapped for them alone (mapped_pages.h) and
// leave the process when unmapped; what the encoders freed inside glibc's
// arenas is handed back here, page by page. Not reached: the free top of
// an arena other than the main one, which glibc keeps up to its trim
// threshold (twice the largest block mapped on its own freed so far, up to
// 64 MiB, unless the host fixes it).
#pragma once

namespace hx {

// Hands free pages inside the arenas back to the system.
void TrimArenas();

}  // namespace hx
