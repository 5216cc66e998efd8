// One hour of 30 fps 320x180 video with 48 kHz stereo sound, fed as fast as
// the library takes it: memory stays flat, the file lasts an hour to within
// a frame, and sound and picture end together.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

TEST(Load, OneHourAtThirtyFramesASecond) {
    constexpr int kWidth = 320, kHeight = 180, kFps = 30, kRate = 48000, kChannels = 2;
    constexpr int kFrames = 3600 * kFps;
    constexpr int kBlock = kRate / kFps;  // sound frames per picture
    test::ScratchDir dir;
    const std::string path = dir.File("hour.mp4");
    Watchdog watchdog("one-hour recording", std::chrono::seconds(1800));
    CallbackLog log;
    RecorderHandle recorder = HXCreateMP4Recorder(kWidth, kHeight, kFps, 0, 1, kRate, kChannels, path.c_str(),
                                                  &CallbackLog::Callback, &log);
    ASSERT_NE(recorder, nullptr);

    // A handful of distinct pictures over and over: the encoder does real
    // work without the test spending its time drawing.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(PatternFrame(kWidth, kHeight, i));
    std::vector<float> sound(static_cast<size_t>(kBlock) * kChannels);
    const auto started = std::chrono::steady_clock::now();
    MemoryFigures atMinute{}, atTenMinutes{};
    for (int i = 0; i < kFrames; ++i) {
        // Frame times in whole nanoseconds, as a host clock gives them.
        const int64_t time = int64_t{i} * 1000000000 / kFps;
        for (int s = 0; s < kBlock; ++s) {
            const float v = 0.2f * std::sin(static_cast<float>((int64_t{i} * kBlock + s) % 48000) * 0.0575f);
            sound[static_cast<size_t>(s) * 2] = v;
            sound[static_cast<size_t>(s) * 2 + 1] = -v;
        }
        HXCommitFrame(recorder, pictures[static_cast<size_t>(i / 4) % pictures.size()].data(), time);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
        if (i == 60 * kFps) atMinute = ReadMemory();
        if (i == 600 * kFps) atTenMinutes = ReadMemory();
    }
    const MemoryFigures beforeFinish = ReadMemory();
    HXFinishWriting(recorder);
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(300)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const MemoryFigures atEnd = ReadMemory();
    std::printf("load: one hour recorded in %.1f s of wall time (%.0f frames/s)\n", seconds, kFrames / seconds);
    std::printf("load: VmRSS %ld kB / VmHWM %ld kB after 1 minute of media\n", atMinute.rssKb, atMinute.hwmKb);
    std::printf("load: VmRSS %ld kB / VmHWM %ld kB after 10 minutes\n", atTenMinutes.rssKb, atTenMinutes.hwmKb);
    std::printf("load: VmRSS %ld kB / VmHWM %ld kB after the last commit\n", beforeFinish.rssKb, beforeFinish.hwmKb);
    std::printf("load: VmRSS %ld kB / VmHWM %ld kB after the callback\n", atEnd.rssKb, atEnd.hwmKb);
    RecordProperty("wall_seconds", std::to_string(seconds));
    RecordProperty("hwm_kb_at_minute", std::to_string(atMinute.hwmKb));
    RecordProperty("hwm_kb_at_end", std::to_string(atEnd.hwmKb));
    ASSERT_EQ(log.count(), 1);
    ASSERT_TRUE(log.hadPath());

    // Flat: what an hour adds over the first minute stays within a few
    // frames' worth of buffers, nothing that grows with the length.
    EXPECT_LE(beforeFinish.hwmKb - atMinute.hwmKb, 8 * 1024);
    EXPECT_LE(beforeFinish.rssKb - atMinute.rssKb, 8 * 1024);
    // The finish writes the file's index, which does grow with the length:
    // a few bytes a sample (an hour holds 108000 pictures and 168750 blocks
    // of sound), held once.
    EXPECT_LE(atEnd.hwmKb - beforeFinish.hwmKb, 32 * (kFrames + 168750) / 1024);

    const auto probe = ProbeFlat(path);
    ASSERT_FALSE(probe.empty());
    const StreamSummary video = Stream(probe, "video");
    const StreamSummary audio = Stream(probe, "audio");
    const double duration = FormatDuration(probe);
    const double videoEnd = video.startTime + video.duration;
    const double audioEnd = audio.startTime + audio.duration;
    std::printf("load: file %.4f s, video %ld frames ending at %.4f s, audio ending at %.4f s\n", duration,
                video.frames, videoEnd, audioEnd);
    RecordProperty("duration_seconds", std::to_string(duration));
    EXPECT_EQ(video.frames, kFrames);
    EXPECT_NEAR(duration, 3600.0, 1.0 / kFps);
    EXPECT_NEAR(videoEnd, 3600.0, 1.0 / kFps);
    EXPECT_NEAR(audioEnd, videoEnd, 0.040);
}

}  // namespace
}  // namespace hx::robust
