// A host that records in real time until it is killed: creates one recorder
// of the kind named on the command line, commits frames (and sound) at their
// own pace and, after each frame, prints how many frames it has committed.
// Usage: robustness_recording_host gif|mp4|hevc PATH FPS
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"

namespace {

void Done(void*, const char* path) { std::printf("done %s\n", path ? path : "(null)"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s gif|mp4|hevc PATH FPS\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const char* path = argv[2];
    const int fps = std::atoi(argv[3]);
    const int width = 160, height = 90, sampleRate = 48000, channels = 2;
    if (fps <= 0) return 2;

    RecorderHandle recorder = nullptr;
    if (kind == "gif")
        recorder = HXCreateGIFRecorder(width, height, 1.0f / static_cast<float>(fps), path, Done, nullptr);
    else if (kind == "mp4")
        recorder = HXCreateMP4Recorder(width, height, static_cast<float>(fps), 0, 1, sampleRate, channels, path,
                                       Done, nullptr);
    else if (kind == "hevc")
        recorder = HXCreateHEVCRecorder(width, height, static_cast<float>(fps), 0, 1, sampleRate, channels, path,
                                        Done, nullptr);
    if (!recorder) return 2;

    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    const int blockFrames = sampleRate / fps;
    std::vector<float> sound(static_cast<size_t>(blockFrames) * channels);
    const int64_t frameNs = 1000000000LL / fps;
    const auto start = std::chrono::steady_clock::now();
    // Runs until killed; a long stop keeps a forgotten host from living on.
    for (int i = 0; i < fps * 600; ++i) {
        for (size_t p = 0; p < frame.size(); p += 4) {
            const size_t x = (p / 4) % width;
            frame[p] = static_cast<uint8_t>(x * 2 + i * 3);
            frame[p + 1] = static_cast<uint8_t>(i * 5);
            frame[p + 2] = static_cast<uint8_t>(255 - x);
            frame[p + 3] = 255;
        }
        for (int s = 0; s < blockFrames; ++s) {
            const float v = 0.3f * std::sin(static_cast<float>(i * blockFrames + s) * 0.0573f);
            for (int c = 0; c < channels; ++c) sound[static_cast<size_t>(s) * channels + c] = v;
        }
        const int64_t time = int64_t{i} * frameNs;
        HXCommitFrame(recorder, frame.data(), time);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
        std::printf("committed %d\n", i + 1);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::nanoseconds((i + 1) * frameNs));
    }
    HXFinishWriting(recorder);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 0;
}
