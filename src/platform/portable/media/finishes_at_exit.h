// Recordings whose finish is queued but not yet reported. A host may return
// from main, or call exit, right after its last HXFinishWriting; exit then
// waits here, for a bounded time, until those files are complete and their
// callbacks have run.
#pragma once

#include <chrono>

namespace hx::media {

class FinishesAtExit {
public:
    // How long exit waits for every pending finish together.
    static constexpr std::chrono::seconds kLongestWait{30};

    // A finish was queued: exit waits for it from now on. Called on the
    // host's thread before the finish can be reported.
    static void Expect();

    // Held by the worker while it completes one expected finish, callback
    // included. Exit called on this thread (from the callback) does not wait
    // for the finish it interrupts.
    class Completing {
    public:
        Completing();
        ~Completing();
        Completing(const Completing&) = delete;
        Completing& operator=(const Completing&) = delete;
    };
};

}  // namespace hx::media
