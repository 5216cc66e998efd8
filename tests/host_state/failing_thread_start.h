// pthread_create, replaced in a test binary so that the next thread the
// library itself starts (its start routine in libhalvix) can be refused, as
// a system out of threads would. Threads started through the standard
// library or by the codec libraries are never refused.
#pragma once

namespace hx::host {

// Refuses the next thread the library starts with EAGAIN.
void RefuseNextLibraryThread();
// Whether a thread was refused since the last call to RefuseNextLibraryThread.
bool LibraryThreadRefused();

}  // namespace hx::host
