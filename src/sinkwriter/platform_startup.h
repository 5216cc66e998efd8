// The one-time start-up of the media framework shared by the sink-writer
// recorders.
#pragma once

namespace hx {

// Keeps the library loaded for good, initialises COM on the calling thread,
// starts the media framework and registers the colour converter, the first
// time any caller gets here; later callers, and callers that arrive while
// the first is still at it, wait for it and do nothing. Never undone.
void StartPlatformOnce();

}  // namespace hx
