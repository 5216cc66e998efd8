#include "encoder_threads.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "open_recordings.h"

namespace hx::media {
namespace {

std::mutex fixing;
bool fixed_set = false;
EncoderThreads fixed_threads;

}  // namespace

// Measured with bench/threads_bench on a zooming fractal at 5 Mbit/s; the
// table is in bench/README.md. x264's frame threads wait on each other, so
// half again as many as the processors of the recording's share keep them
// busy: three on two processors beat two by up to a third at 1080p, and on
// less than one processor a second thread mostly adds memory. Six were the
// most that still paid at 720p. Every x264 frame thread holds about 22 MB
// of pictures at 1080p: four, with a threaded lookahead one picture ahead,
// keep a 1080p recording at 280-292 MB instead of 344 MB for six, at most
// a tenth slower. At 2160p nothing was gained past two or three (the
// pictures' way to the encoder bounds it), and each holds about 80 MB.
// libx265's pool workers hold no pictures of their own and may take twice
// the share; its frame threads hold about 26 MB each at 1080p, and a third
// gained nothing measurable over two on 2, 4 or 15 processors.
EncoderThreads ChooseEncoderThreads(VideoCodec codec, int width, int height, unsigned cpus,
                                    unsigned recordings) {
    cpus = std::max(cpus, 1u);
    recordings = std::max(recordings, 1u);
    const double share = static_cast<double>(cpus) / recordings;
    EncoderThreads t;
    if (codec == VideoCodec::Hevc) {
        t.pool = static_cast<int>(std::clamp<long>(std::lround(std::floor(2 * share)), 1, static_cast<long>(cpus)));
        t.frame_threads = std::min(t.pool, 2);
        // libx265 can deadlock flushing a picture of a few blocks with
        // frame threads working in parallel (seen at 16x10): such pictures
        // cost nothing to code on one.
        if (static_cast<double>(width) * height < 256.0 * 144.0) t.frame_threads = 1;
        return t;
    }
    const double samples = static_cast<double>(width) * height;
    const bool large = samples > 1280.0 * 720.0;
    const long most = !large ? 6 : samples <= 1920.0 * 1088.0 ? 4 : 3;
    t.frame_threads = static_cast<int>(std::clamp<long>(std::lround(std::floor(1.5 * share)), 1, most));
    // One lookahead thread a frame thread, up to three: alone, it paces
    // three frame threads at 1080p, and where every pixel changes two held
    // four frame threads a sixth below three.
    t.lookahead_threads = std::min(t.frame_threads, 3);
    // Above 720p the frame threads stop at what their pictures cost, and
    // where every pixel changes the lookahead is then the busiest part of
    // the encoder while processors sit idle. Its threads hold no pictures:
    // a processor in three of the share gets one, up to four (a fifth
    // moved the fractal's frame types and cost it 0.6 dB).
    if (large) t.lookahead_threads = std::max(t.lookahead_threads, static_cast<int>(std::min(share / 3, 4.0)));
    if (large && t.frame_threads >= 4) t.sync_lookahead = 1;
    return t;
}

unsigned AllowedProcessorCount() {
    unsigned cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    return cpus ? cpus : std::max(1u, std::thread::hardware_concurrency());
}

EncoderThreads EncoderThreadsForNextOpen(VideoCodec codec, int width, int height) {
    {
        std::lock_guard<std::mutex> lock(fixing);
        if (fixed_set) return fixed_threads;
    }
    const long open = OpenRecording::Count();
    return ChooseEncoderThreads(codec, width, height, AllowedProcessorCount(),
                                static_cast<unsigned>(std::max(open, 1L)));
}

void FixEncoderThreads(const EncoderThreads* fixed) {
    std::lock_guard<std::mutex> lock(fixing);
    fixed_set = fixed != nullptr;
    if (fixed) fixed_threads = *fixed;
}

}  // namespace hx::media
