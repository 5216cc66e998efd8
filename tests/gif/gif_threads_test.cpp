// GIF recorders on many host threads at once.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hx::test
