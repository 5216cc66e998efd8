// A host that records until it is killed: creates one recorder of the kind
// named on the command line, commits frames and sound and, after each frame,
// prints how many frames it has committed.
// Usage: robustness_recording_host gif|mp4|hevc PATH FPS [--audio PATTERN] [--finish-after N] [--stamped]
//                                  [--pictures-for N]
//   --audio PATTERN    when sound is committed (audio_patterns.h); default regular
//   --stamped          320x180 pictures that carry their frame number
//                      (stamped_frames.h) in place of 160x90 gradients
//   --pictures-for N   commit frames for the first N frame periods only; the
//                      sound goes on (a host that stops drawing); progress
//                      still counts frame periods
//   --finish-after N   commit N frames as fast as the library takes them, print
//                      "finishing", finish the recording and print "done PATH"
//                      from the callback; otherwise frames come at their own
//                      pace, in real time
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_patterns.h"
#include "halvix.h"
#include "pictures.h"
#include "stamped_frames.h"

namespace {

std::atomic<bool> finished{false};

void Done(void*, const char* path) {
    std::printf("done %s\n", path ? path : "(null)");
    std::fflush(stdout);
    finished = true;
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s gif|mp4|hevc PATH FPS [--audio PATTERN] [--finish-after N] [--stamped] [--pictures-for N]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage(argv[0]);
    const std::string kind = argv[1];
    const char* path = argv[2];
    const int fps = std::atoi(argv[3]);
    hx::test::AudioPattern pattern = hx::test::AudioPattern::Regular;
    int finishAfter = 0;
    bool stamped = false;
    int picturesFor = -1;  // all
    for (int a = 4; a < argc; ++a) {
        if (std::strcmp(argv[a], "--audio") == 0 && a + 1 < argc) {
            if (!hx::test::ParseAudioPattern(argv[++a], &pattern)) return Usage(argv[0]);
        } else if (std::strcmp(argv[a], "--finish-after") == 0 && a + 1 < argc) {
            finishAfter = std::atoi(argv[++a]);
        } else if (std::strcmp(argv[a], "--pictures-for") == 0 && a + 1 < argc) {
            picturesFor = std::atoi(argv[++a]);
        } else if (std::strcmp(argv[a], "--stamped") == 0) {
            stamped = true;
        } else {
            return Usage(argv[0]);
        }
    }
    const int width = stamped ? 320 : 160, height = stamped ? 180 : 90, sampleRate = 48000, channels = 2;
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
    const int frames = finishAfter > 0 ? finishAfter : fps * 600;
    for (int i = 0; i < frames; ++i) {
        if (stamped) {
            frame = hx::test::BottomUp(hx::test::StampedPicture(width, height, i), width, height);
        } else {
            for (size_t p = 0; p < frame.size(); p += 4) {
                const size_t x = (p / 4) % width;
                frame[p] = static_cast<uint8_t>(x * 2 + i * 3);
                frame[p + 1] = static_cast<uint8_t>(i * 5);
                frame[p + 2] = static_cast<uint8_t>(255 - x);
                frame[p + 3] = 255;
            }
        }
        const int64_t time = int64_t{i} * frameNs;
        if (picturesFor < 0 || i < picturesFor) HXCommitFrame(recorder, frame.data(), time);
        if (hx::test::CommitsSound(pattern, static_cast<double>(i) / fps)) {
            for (int s = 0; s < blockFrames; ++s) {
                const double at = static_cast<double>(int64_t{i} * blockFrames + s) / sampleRate;
                const float v = hx::test::PatternSound(pattern, at);
                for (int c = 0; c < channels; ++c) sound[static_cast<size_t>(s) * channels + c] = v;
            }
            HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
        }
        std::printf("committed %d\n", i + 1);
        std::fflush(stdout);
        if (finishAfter == 0) std::this_thread::sleep_until(start + std::chrono::nanoseconds((i + 1) * frameNs));
    }
    std::printf("finishing\n");
    std::fflush(stdout);
    HXFinishWriting(recorder);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return finished ? 0 : 1;
}
