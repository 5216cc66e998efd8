// How many threads a video encoder opens with, from the picture size, the
// processors this process may run on and the recordings open at once.
#pragma once

#include "stream_format.h"

namespace hx::media {

struct EncoderThreads {
    int frame_threads = 1;      // pictures coded at once (x264 threads, x265 frame-threads)
    int lookahead_threads = 1;  // x264: threads of its lookahead
    int sync_lookahead = -1;    // x264: pictures buffered for a threaded lookahead; -1 its own choice
    int pool = 1;               // x265: worker-pool threads
};

// The rule, for an encoder of width x height samples on `cpus` processors
// shared by `recordings` recordings (this one among them).
EncoderThreads ChooseEncoderThreads(VideoCodec codec, int width, int height, unsigned cpus,
                                    unsigned recordings);

// The processors the calling thread may run on (its affinity mask), which is
// what the threads it starts inherit; not the machine's count.
unsigned AllowedProcessorCount();

// The rule for an encoder about to open in this process now, unless a
// benchmark fixed the threads (testing/fixed_encoder_threads.h).
EncoderThreads EncoderThreadsForNextOpen(VideoCodec codec, int width, int height);

}  // namespace hx::media
