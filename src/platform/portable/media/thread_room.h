// Whether the process can start more threads now. The encoders' libraries
// do not all cope when one of theirs cannot start: libx265 waits for it
// without end, libx264 fails and leaks what it had set up. So an encoder
// opens only once its threads were seen to start.
#pragma once

namespace hx::media {

// Starts count threads, keeps them until all have started, and ends them;
// false when one could not be started.
bool ThreadsCanStart(int count);

}  // namespace hx::media
