// Records the built-in demo animation into an H.264 MP4, an HEVC MP4 and a
// GIF in the given folder and prints the three paths.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "halvix.h"

namespace {

// Shared between main and the completion callback; the mutex guards the three plain fields. It
// must outlive the recording, since the library holds a bare pointer to it.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string path;
    bool ok = false;
};

void OnFinished(void* context, const char* path) {
    auto* w = static_cast<Waiter*>(context);
    std::lock_guard<std::mutex> lock(w->mutex);
    w->finished = true;
    w->ok = path != nullptr;
    // Copied because main prints the path after the callback has returned. A null path means the
    // recording failed and leaves this empty.
    if (path) w->path = path;
    // Notified with the lock still held: Wait cannot return, and main cannot destroy the Waiter,
    // before this call is done.
    w->done.notify_all();
}

bool Wait(Waiter* w) {
    std::unique_lock<std::mutex> lock(w->mutex);
    // The finished flag covers a callback that came before the wait began, as well as spurious
    // wakeups.
    w->done.wait(lock, [&] { return w->finished; });
    return w->ok;
}

const char kUsage[] =
    "usage: halvix-demo [FOLDER]\n"
    "Records the built-in animation into FOLDER (default: the current folder) as\n"
    "demo-h264.mp4, demo-hevc.mp4 and demo.gif, and prints their paths.\n";

}  // namespace

// Makes the three recordings one after another. A failed one is reported and counted, the rest
// still run, and the exit status is 1 if any failed; wrong arguments give 2 before anything is
// recorded.
int main(int argc, char** argv) {
    std::string folder = ".";
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A folder whose name starts with '-' is given as ./-name.
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "halvix-demo: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (++positional > 1) {
            std::fprintf(stderr, "halvix-demo: one FOLDER only\n%s", kUsage);
            return 2;
        }
        folder = arg;
    }
    const double fps = 30;
    const int frames = 90, sampleRate = 48000, channels = 2;
    struct Output {
        const char* name;
        int kind;  // 0 H.264, 1 HEVC, 2 GIF
        int width, height;
    };
    const Output outputs[] = {{"demo-h264.mp4", 0, 1280, 720}, {"demo-hevc.mp4", 1, 1280, 720},
                              {"demo.gif", 2, 480, 270}};
    int failures = 0;
    for (const Output& o : outputs) {
        const std::string path = folder + "/" + o.name;
        // A fresh one for each output, so an earlier result cannot satisfy the next wait.
        Waiter waiter;
        RecorderHandle r =
            o.kind == 2 ? HXCreateGIFRecorder(o.width, o.height, 1.0f / 15, path.c_str(), OnFinished, &waiter)
            : o.kind == 1
                ? HXCreateHEVCRecorder(o.width, o.height, 30.0f, 5000000, 2, sampleRate, channels, path.c_str(),
                                       OnFinished, &waiter)
                : HXCreateMP4Recorder(o.width, o.height, 30.0f, 5000000, 2, sampleRate, channels, path.c_str(),
                                      OnFinished, &waiter);
        if (!r) {
            std::fprintf(stderr, "halvix-demo: could not create %s\n", path.c_str());
            ++failures;
            // Skips the wait as well: without a recorder there is no recording to finish.
            continue;
        }
        std::vector<uint8_t> pixels;
        std::vector<float> samples;
        const int step = o.kind == 2 ? 2 : 1;  // the GIF shows every other frame, at 15 per second
        for (int i = 0; i < frames; i += step) {
            // Uses the scene's own frame number, so the GIF's skipped frames still leave it
            // running at normal speed: its second picture is frame 2, at 66666666 ns.
            const int64_t ns = static_cast<int64_t>(i * 1e9 / fps);
            halvix_demo::DrawFrame(i, fps, o.width, o.height, &pixels);
            HXCommitFrame(r, pixels.data(), ns);
            if (o.kind != 2) {
                // Start and end come from the same formula, so one frame's end is the next one's
                // start and no sample is lost or doubled. At 48000 Hz and 30 fps, frame 1 covers
                // 1600 up to 3200, which is 3200 floats in stereo.
                const int64_t first = static_cast<int64_t>(i) * sampleRate / static_cast<int64_t>(fps);
                const int64_t next = static_cast<int64_t>(i + 1) * sampleRate / static_cast<int64_t>(fps);
                halvix_demo::SynthesizeTone(first, sampleRate, channels, static_cast<int>((next - first) * channels),
                                            &samples);
                HXCommitSamples(r, samples.data(), static_cast<int>(samples.size()), first * 1000000000 / sampleRate);
            }
        }
        HXFinishWriting(r);
        // Blocks until the callback has come, which also keeps the Waiter alive for as long as the
        // library may use it.
        if (Wait(&waiter)) {
            std::printf("%s\n", waiter.path.c_str());
        } else {
            std::fprintf(stderr, "halvix-demo: recording %s failed\n", path.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
