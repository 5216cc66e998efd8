// Finishes one small recording of each kind and waits for every callback;
// run under valgrind to show that finished recordings leave nothing behind.
// Exits 0 when every recording reported its path.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"

namespace {

std::mutex mutex;
std::condition_variable arrived;
int completed = 0;
int withPath = 0;

void Done(void*, const char* path) {
    std::lock_guard<std::mutex> lock(mutex);
    ++completed;
    if (path) ++withPath;
    arrived.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int width = 48, height = 32;
    RecorderHandle recorders[] = {
        HXCreateGIFRecorder(width, height, 0.05f, (folder + "/leak.gif").c_str(), Done, nullptr),
        HXCreateMP4Recorder(width, height, 30.0f, 0, 1, 48000, 2, (folder + "/leak.mp4").c_str(), Done, nullptr),
        HXCreateHEVCRecorder(width, height, 30.0f, 0, 1, 44100, 1, (folder + "/leak-hevc.mp4").c_str(), Done,
                             nullptr),
        // One that cannot open its file.
        HXCreateMP4Recorder(width, height, 30.0f, 0, 1, 48000, 2, (folder + "/missing/leak.mp4").c_str(), Done,
                            nullptr),
    };
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4, 0x80);
    std::vector<float> sound(3200, 0.1f);
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<size_t>(i) * 4] = 0xFF;
        for (RecorderHandle r : recorders) {
            HXCommitFrame(r, frame.data(), int64_t{i} * 33333333);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), int64_t{i} * 33333333);
        }
    }
    for (RecorderHandle r : recorders) HXFinishWriting(r);
    std::unique_lock<std::mutex> lock(mutex);
    const bool all = arrived.wait_for(lock, std::chrono::seconds(300), [] { return completed == 4; });
    std::printf("%d callbacks, %d with a path\n", completed, withPath);
    // Lets the writers' threads return after their last callback.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return all && withPath == 3 ? 0 : 1;
}
