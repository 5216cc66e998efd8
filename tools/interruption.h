// Stopping a recording from outside: SIGINT (Ctrl-C), SIGTERM and SIGHUP
// stop the taking of frames so that the file is still completed; a second
// signal of the same kind ends the program the usual way.
#pragma once

namespace halvix_record {

// Installs the handlers. A signal the program was started with ignored
// (a background job's SIGINT, nohup's SIGHUP) stays ignored. Reads that a
// signal interrupts return early instead of being restarted.
void CatchInterruptions();
// Puts the default actions back.
void ReleaseInterruptions();

// The signal that asked the recording to stop, or 0.
int InterruptingSignal();

// "SIGINT", "SIGTERM", "SIGHUP".
const char* SignalName(int signal);

}  // namespace halvix_record
