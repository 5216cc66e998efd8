// Keeping the library loaded once a recording may call back from a thread
// of its own.
#pragma once

namespace hx {

// Pins halvix.dll in the process: the media framework's threads call the
// recorders back and then return through the DLL's code, and a host may
// call FreeLibrary right after its last callback. Called at the first
// sink-writer recorder, so that a host that only loads the DLL, or records
// GIFs alone (their callbacks run on the host's own thread), can still
// unload it.
void KeepModuleLoaded();

}  // namespace hx
