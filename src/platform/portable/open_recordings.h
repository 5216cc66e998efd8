// Recordings under way in this process, counted by objects that last as long
// as one does (a sink writer's core, a GIF encoder). While any is open the
// frame-buffer pool keeps its idle blocks for the next frames; when the last
// one ends, the memory recording left behind goes back to the system.
#pragma once

namespace hx {

class OpenRecording {
public:
    OpenRecording();
    ~OpenRecording();
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;

    // Recordings open now, for those that share the processors among them.
    static long Count();
};

}  // namespace hx
