// A host that makes one recording as its arguments say and prints how it
// ended: "path" or "null". For tests that read what the library reports
// on standard error.
//   reporting_host mp4|hevc|gif PATH WIDTH HEIGHT FPS FRAMES [SAMPLE-RATE CHANNELS]
//   reporting_host parallel COUNT FOLDER   COUNT threads at once, each with an
//                                          MP4 and a GIF in FOLDER, 10 frames
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"

namespace {

struct Completion {
    std::mutex lock;
    std::condition_variable arrived;
    bool done = false;
    bool ok = false;
};

void Done(void* context, const char* path) {
    auto* c = static_cast<Completion*>(context);
    std::lock_guard<std::mutex> guard(c->lock);
    c->done = true;
    c->ok = path != nullptr;
    c->arrived.notify_all();
}

bool Record(const std::string& kind, const std::string& path, int width, int height, float fps, int frames,
            int rate, int channels) {
    Completion completion;
    RecorderHandle r = nullptr;
    if (kind == "gif")
        r = HXCreateGIFRecorder(width, height, 0.04f, path.c_str(), Done, &completion);
    else if (kind == "hevc")
        r = HXCreateHEVCRecorder(width, height, fps, 0, 0, rate, channels, path.c_str(), Done, &completion);
    else
        r = HXCreateMP4Recorder(width, height, fps, 0, 0, rate, channels, path.c_str(), Done, &completion);
    if (!r) return false;
    // Frames only for sizes whose buffers are small enough to hand over.
    std::vector<uint8_t> pixels;
    const size_t bytes = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4;
    if (frames > 0 && bytes <= (size_t{64} << 20)) pixels.assign(bytes, 0x80);
    std::vector<float> sound(static_cast<size_t>(channels > 0 ? channels : 0) * 1600, 0.0f);
    for (int i = 0; i < frames && !pixels.empty(); ++i) {
        const int64_t t = static_cast<int64_t>(i) * 40000000;
        pixels[0] = static_cast<uint8_t>(i);  // each different: a GIF shows a repeated picture by lengthening the frame before
        HXCommitFrame(r, pixels.data(), t);
        if (!sound.empty()) HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), t);
    }
    HXFinishWriting(r);
    std::unique_lock<std::mutex> guard(completion.lock);
    completion.arrived.wait(guard, [&] { return completion.done; });
    return completion.ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "parallel") {
        const int count = std::atoi(argv[2]);
        const std::string folder = argv[3];
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([i, &folder] {
                Record("mp4", folder + "/" + std::to_string(i) + ".mp4", 64, 48, 25, 10, 0, 0);
                Record("gif", folder + "/" + std::to_string(i) + ".gif", 64, 48, 25, 10, 0, 0);
            });
        }
        for (std::thread& t : threads) t.join();
        std::printf("done\n");
        return 0;
    }
    if (argc != 7 && argc != 9) {
        std::fprintf(stderr, "usage: reporting_host mp4|hevc|gif PATH WIDTH HEIGHT FPS FRAMES [RATE CHANNELS]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const char* path = argv[2];
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const float fps = static_cast<float>(std::strtod(argv[5], nullptr));
    const int frames = std::atoi(argv[6]);
    const int rate = argc == 9 ? std::atoi(argv[7]) : 0;
    const int channels = argc == 9 ? std::atoi(argv[8]) : 0;

    const bool ok = Record(kind, path, width, height, fps, frames, rate, channels);
    std::printf("%s\n", ok ? "path" : "null");
    return 0;
}
