// Makes the system refuse every new thread of the calling process from now
// on, as it does when a process has reached its limit of tasks: clone3 is
// reported missing, so the C library falls back on clone, and a clone that
// would start a thread fails with EAGAIN. Processes can still be forked.
// For a forked child only: the refusal cannot be lifted.
#pragma once

namespace hx::robust {

// False when the kernel does not take the filter.
bool RefuseNewThreads();

}  // namespace hx::robust
