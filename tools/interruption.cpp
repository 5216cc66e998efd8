/*
 * Turns the first stop signal into a number that other code polls, and lets a repeat of the same
 * signal end the process. The handler keeps to async-signal-safe work: it stores a sig_atomic_t
 * and resets that signal's action. ReleaseInterruptions leaves the stored number alone, so
 * InterruptingSignal still answers afterwards.
 */
#include "interruption.h"

#include <csignal>

#include <signal.h>

namespace halvix_record {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_signal = 0;
bool g_caught[3] = {};

void OnStopSignal(int signal) {
    // The first signal wins: SIGINT followed by SIGTERM still reads as SIGINT.
    if (g_signal == 0) g_signal = signal;
    // The next one of its kind ends the program.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterruptions() {
    for (int i = 0; i < 3; ++i) {
        struct sigaction old {};
        sigaction(kStopSignals[i], nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a read waiting on a pipe returns
        sigaction(kStopSignals[i], &action, nullptr);
        g_caught[i] = true;
    }
}

void ReleaseInterruptions() {
    for (int i = 0; i < 3; ++i) {
        // A signal found ignored at installation has no slot set, so it stays ignored here too.
        if (!g_caught[i]) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(kStopSignals[i], &action, nullptr);
        g_caught[i] = false;
    }
}

int InterruptingSignal() { return g_signal; }

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace halvix_record
