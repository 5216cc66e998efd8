// GIF recorders on many host threads at once, and the encoder's own
// threads working on neighbouring frames at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "decoders.h"
#include "halvix.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

TEST(GifThreads, RecordersOnEveryThreadFinishOnTheirOwn) {
    ScratchDir dir;
    constexpr int kThreads = 8;
    std::vector<RecordingWaiter> waiters(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = dir.File("t" + std::to_string(t) + ".gif");
            RecorderHandle r = HXCreateGIFRecorder(64, 48, 0.05f, path.c_str(), RecordingWaiter::Callback,
                                                   &waiters[t]);
            std::vector<uint8_t> frame(64 * 48 * 4);
            for (int i = 0; i < 6; ++i) {
                for (size_t p = 0; p < frame.size(); ++p) frame[p] = static_cast<uint8_t>(p * (t + 1) + i * 13);
                HXCommitFrame(r, frame.data(), i);
            }
            HXFinishWriting(r);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        auto all = waiters[t].completions();
        ASSERT_EQ(all.size(), 1u);
        ASSERT_TRUE(all[0].hadPath);
        EXPECT_EQ(all[0].path, dir.File("t" + std::to_string(t) + ".gif"));
        EXPECT_EQ(DecodeGif(all[0].path).frames.size(), 6u);
    }
}

// Frames of every kind the encoder codes differently: a first frame of
// many colours, a square moving over it (a large rectangle, sometimes every
// form tried), frames that change nothing, a small change of few colours
// (the shared palette), and a frame whose every pixel changes. Bottom-up.
std::vector<std::vector<uint8_t>> MixedFrames(int width, int height) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &picture[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 17.0 + y / 41.0));
            p[1] = static_cast<uint8_t>(x * 255 / width);
            p[2] = static_cast<uint8_t>((x * y) % 251);
            p[3] = 255;
        }
    for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> frame = picture;
        const int side = i % 10 == 9 ? width : width / 2 + 8 * (i % 5);  // now and then everything
        const int left = (i * 23) % (width - width / 2), top = (i * 11) % (height / 2);
        for (int y = top; y < std::min(height, top + side); ++y)
            for (int x = left; x < std::min(width, left + side); ++x) {
                uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
                p[0] = static_cast<uint8_t>(p[0] + 60 + i);
                p[2] = static_cast<uint8_t>(255 - p[2]);
            }
        if (i % 7 == 3) frame = frames.back();  // nothing changes
        if (i % 7 == 5) {
            frame = frames.back();
            for (int x = 3; x < 9; ++x) frame[(static_cast<size_t>(5) * width + x) * 4] = 0;  // a few pixels
        }
        frames.push_back(frame);
    }
    return frames;
}

// While the coder writes one frame the worker indexes the next: a recording
// committed back to back writes the very bytes of one whose host lets each
// frame reach the file before committing the next, so that no two frames
// are ever worked on at once.
TEST(GifThreads, FramesWorkedOnTogetherWriteWhatFramesWorkedOnAloneDo) {
    ScratchDir dir;
    const int width = 320, height = 240;
    const auto frames = MixedFrames(width, height);
    const auto record = [&](const std::string& path, bool alone) {
        RecordingWaiter waiter;
        RecorderHandle r = HXCreateGIFRecorder(width, height, 0.1f, path.c_str(), RecordingWaiter::Callback, &waiter);
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::string before = alone ? ReadFile(path) : std::string();
            HXCommitFrame(r, frames[i].data(), static_cast<int64_t>(i) * 100'000'000);
            // Every frame changes the file: a frame that draws nothing
            // lengthens the delay of the one before.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (alone && ReadFile(path) == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        HXFinishWriting(r);
        EXPECT_TRUE(waiter.WaitFor(1, std::chrono::seconds(20)));
        return ReadFile(path);
    };
    const std::string together = record(dir.File("together.gif"), false);
    const std::string alone = record(dir.File("alone.gif"), true);
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(together == alone) << together.size() << " bytes against " << alone.size();
    const GifInfo gif = DecodeGif(dir.File("together.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_GT(gif.frames.size(), 20u);
}

}  // namespace
}  // namespace hx::test
