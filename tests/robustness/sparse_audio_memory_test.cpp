// A recording with an audio track whose host commits sound rarely or never
// must not hold its video back waiting for sound: memory stays flat over ten
// seconds of high-rate video in every pattern (audio_patterns.h). Frames of
// noise at a high bit rate make any packets held back show in the figures.
// Not in the sanitizer pass, whose allocator keeps freed memory in
// quarantine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

using test::AudioPattern;

class SparseSoundMemory : public ::testing::TestWithParam<AudioPattern> {};

TEST_P(SparseSoundMemory, StaysFlatOverTenSeconds) {
    constexpr int kWidth = 640, kHeight = 360, kFps = 30, kRate = 48000, kChannels = 2;
    constexpr int kBitrate = 20'000'000;  // 2.5 MB of video a second
    const AudioPattern pattern = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File("sparse.mp4");
    Watchdog watchdog(std::string("memory with sound ") + test::AudioPatternName(pattern), std::chrono::seconds(240));
    CallbackLog log;
    RecorderHandle recorder = HXCreateMP4Recorder(kWidth, kHeight, kFps, kBitrate, 1, kRate, kChannels,
                                                  path.c_str(), &CallbackLog::Callback, &log);
    ASSERT_NE(recorder, nullptr);
    std::vector<std::vector<uint8_t>> noise(4, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
    std::mt19937 random(7);
    for (auto& picture : noise)
        for (uint8_t& byte : picture) byte = static_cast<uint8_t>(random());
    std::vector<float> sound(static_cast<size_t>(kRate / kFps) * kChannels);

    // The resident size once the encoders have settled, against the
    // largest it reaches after that: two seconds in (the file's buffers
    // fill with the first second of output, however late a busy machine
    // delivers it), or a second after sound that starts late, whose
    // encoder starts then. Sound missing from the start is the None case.
    const double soundStarts = test::ToneStartBefore(pattern, 10.0);
    const int settledFrame =
        pattern == AudioPattern::Late ? static_cast<int>((soundStarts + 1) * kFps) : 2 * kFps;
    long settledKb = 0, peakKb = 0;
    for (int i = 0; i < 10 * kFps; ++i) {
        const int64_t time = int64_t{i} * 1000000000 / kFps;
        HXCommitFrame(recorder, noise[i % noise.size()].data(), time);
        if (test::CommitsSound(pattern, static_cast<double>(i) / kFps)) {
            for (size_t s = 0; s < sound.size(); ++s)
                sound[s] = test::PatternSound(pattern, static_cast<double>(i) / kFps + static_cast<double>(s / kChannels) / kRate);
            HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
        }
        if (i == settledFrame) settledKb = ReadMemory().rssKb;
        if (i >= settledFrame) peakKb = std::max(peakKb, ReadMemory().rssKb);
    }
    HXFinishWriting(recorder);
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(120)));
    EXPECT_TRUE(log.hadPath());
    const long growthKb = peakKb - settledKb;
    std::printf("sound %s: RSS %ld kB at %d s, at most %ld kB up to 10 s (%+ld kB)\n",
                test::AudioPatternName(pattern), settledKb, settledFrame / kFps, peakKb, growthKb);
    // Two seconds of this video held back is about 4 MB; with steady sound
    // the process grows by about 1 MB, a little more when the machine is
    // busy with other tests.
    EXPECT_LT(growthKb, 3 * 1024) << "memory grows with the video while sound is missing";
}

INSTANTIATE_TEST_SUITE_P(Patterns, SparseSoundMemory,
                         ::testing::Values(AudioPattern::Regular, AudioPattern::None, AudioPattern::FirstSecond,
                                           AudioPattern::Bursts, AudioPattern::Late),
                         [](const ::testing::TestParamInfo<AudioPattern>& info) {
                             std::string name = test::AudioPatternName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace hx::robust
