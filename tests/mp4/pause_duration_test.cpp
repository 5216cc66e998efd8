// A recording that pauses: the finished file is as long as what it holds,
// the last frame's time plus one frame period (the sound's end, where that
// is later), in ffprobe and in GStreamer, however long the pauses, however
// many, whichever stream keeps going, and for a pause right before the last
// frame. The frame before a pause lasts the pause in decoding order; a
// reordered picture shown after it must not carry that into the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "gstreamer_player.h"
#include "halvix.h"
#include "probe.h"
#include "recording_waiter.h"
#include "stamped_recording.h"
#include "test_files.h"

namespace hx::test {
namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr int kFps = 30;
constexpr int kRate = 48000;
constexpr int kBlock = kRate / kFps;
// The longest pause of both streams a file keeps (see docs/edges.md).
constexpr double kLongestKeptPause = 50;

struct PauseCase {
    const char* name;
    Codec codec;
    double pauseSeconds;
    int pauses;           // each followed by framesAfter frames
    int framesAfter;
    bool soundInPause;    // the sound goes on while the pictures pause
    bool sound = true;    // an audio track at all
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

// One second of frames, each with its block of silence, then the pauses;
// returns the length of what the file holds: its last frame's time plus a
// frame period, the time a pause of both streams is cut to counted.
double RecordWithPauses(const PauseCase& c, const std::string& path, bool* finished) {
    RecordingWaiter waiter;
    auto create = c.codec == Codec::H264 ? HXCreateMP4Recorder : HXCreateHEVCRecorder;
    RecorderHandle recorder = create(kWidth, kHeight, static_cast<float>(kFps), 0, 1, c.sound ? kRate : 0,
                                     c.sound ? 1 : 0, path.c_str(), RecordingWaiter::Callback, &waiter);
    *finished = false;
    if (!recorder) return 0;
    std::vector<uint8_t> picture(size_t{kWidth} * kHeight * 4);
    const std::vector<float> silence(kBlock, 0.0f);
    int64_t ns = 0;         // the host's clock
    double fileTime = 0;    // where it lands in the file
    int frame = 0;
    auto commit = [&] {
        std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(frame++ * 9));
        HXCommitFrame(recorder, picture.data(), ns);
        if (c.sound) HXCommitSamples(recorder, silence.data(), kBlock, ns);
    };
    auto step = [&](int64_t by) {
        ns += by;
        fileTime += static_cast<double>(by) / 1e9;
    };
    constexpr int64_t kPeriod = 1000000000 / kFps;
    for (int i = 0; i < kFps; ++i, step(kPeriod)) commit();
    double last = 0;
    for (int p = 0; p < c.pauses; ++p) {
        // The pause starts where the next frame would have been.
        const int64_t pause = static_cast<int64_t>(c.pauseSeconds * 1e9);
        if (c.soundInPause) {
            for (int64_t t = 0; t + kPeriod <= pause; t += kPeriod)
                HXCommitSamples(recorder, silence.data(), kBlock, ns + t);
            step(pause);
        } else {
            // A pause too long is cut to the longest kept, counted from the
            // last samples' time.
            ns += pause;
            const double since = 1.0 / kFps + c.pauseSeconds;
            fileTime += std::min(since, kLongestKeptPause) - 1.0 / kFps;
        }
        for (int i = 0; i < c.framesAfter; ++i, step(kPeriod)) {
            last = fileTime;
            commit();
        }
    }
    HXFinishWriting(recorder);
    *finished = waiter.WaitFor(1, std::chrono::seconds(60)) && waiter.completions().front().hadPath;
    return last + 1.0 / kFps;
}

class PauseDuration : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseDuration, IsTheLastFramesTimePlusOnePeriod) {
    const PauseCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("paused.mp4");
    bool finished = false;
    const double held = RecordWithPauses(c, path, &finished);
    ASSERT_TRUE(finished);
    // The movie header keeps milliseconds, rounded up; the sound ends on
    // whole blocks of its own.
    constexpr double kTolerance = 0.5 / kFps;
    EXPECT_NEAR(FormatDuration(path), held, kTolerance) << "ffprobe's duration; the file holds " << held << " s";
    const std::string unavailable = GStreamerUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "GStreamer cannot run here: " << unavailable;
    std::string output;
    EXPECT_NEAR(GStreamerDuration(path, &output), held, kTolerance)
        << "GStreamer's duration; the file holds " << held << " s\n" << output;
}

constexpr double kThreeHours = 3 * 3600;

INSTANTIATE_TEST_SUITE_P(
    Pauses, PauseDuration,
    ::testing::Values(PauseCase{"H264OneSecond", Codec::H264, 1, 1, kFps, false},
                      PauseCase{"H264TwoSeconds", Codec::H264, 2, 1, kFps, false},
                      PauseCase{"H264TenSeconds", Codec::H264, 10, 1, kFps, false},
                      PauseCase{"H264FortySeconds", Codec::H264, 40, 1, kFps, false},
                      PauseCase{"H264JumpOfHours", Codec::H264, kThreeHours, 1, kFps, false},
                      PauseCase{"H264PicturesAloneTenSeconds", Codec::H264, 10, 1, kFps, true},
                      PauseCase{"H264TenSecondsNoSoundTrack", Codec::H264, 10, 1, kFps, false, false},
                      PauseCase{"H264RepeatedStalls", Codec::H264, 3, 4, kFps / 2, false},
                      PauseCase{"H264BeforeTheLastFrame", Codec::H264, 10, 1, 1, false},
                      PauseCase{"HEVCOneSecond", Codec::Hevc, 1, 1, kFps, false},
                      PauseCase{"HEVCTwoSeconds", Codec::Hevc, 2, 1, kFps, false},
                      PauseCase{"HEVCTenSeconds", Codec::Hevc, 10, 1, kFps, false},
                      PauseCase{"HEVCFortySeconds", Codec::Hevc, 40, 1, kFps, false},
                      PauseCase{"HEVCJumpOfHours", Codec::Hevc, kThreeHours, 1, kFps, false},
                      PauseCase{"HEVCPicturesAloneTenSeconds", Codec::Hevc, 10, 1, kFps, true},
                      PauseCase{"HEVCRepeatedStalls", Codec::Hevc, 3, 4, kFps / 2, false},
                      PauseCase{"HEVCBeforeTheLastFrame", Codec::Hevc, 10, 1, 1, false}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::test
