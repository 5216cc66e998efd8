// A minute's pause of the picture alone (a minimised game), of the sound
// alone (a silent menu that hands over no blocks) and of both, then a beep
// and a white frame at the same moment of the host's clock: ffmpeg's decode
// of the file puts them within a frame period of each other, at the time
// the pause keeps (the whole pause while either stream goes on, 50 s when
// both stopped). One stream also waits for hours while the other hands
// over a frame or a block every 45 s: longer than one sample of the file
// can last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audio_onsets.h"
#include "halvix.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr int kFps = 25;
constexpr int kRate = 48000;
constexpr int64_t kStepMs = 1000 / kFps;
constexpr int64_t kPauseFromMs = 3000;
constexpr int64_t kClockStart = 1000LL * 1000000000;  // the host's clock at the first frame, ns

struct PauseCase {
    const char* name;
    bool videoPaused;
    bool soundPaused;
    int64_t pauseMs;
    int64_t otherSpacingMs;  // the stream that goes on, during the pause
    double markSeconds;      // where the beep and the white frame belong in the file
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

// Records black frames and silence in 40 ms steps, the paused streams left
// out during the pause, and from its end a white frame and a 1 kHz tone.
bool RecordPauses(const PauseCase& c, const std::string& path) {
    RecordingWaiter waiter;
    RecorderHandle recorder = HXCreateMP4Recorder(kWidth, kHeight, static_cast<float>(kFps), 0, 1, kRate, 1,
                                                  path.c_str(), RecordingWaiter::Callback, &waiter);
    if (!recorder) return false;
    const std::vector<uint8_t> black(size_t{kWidth} * kHeight * 4, 0);
    const std::vector<uint8_t> white(size_t{kWidth} * kHeight * 4, 255);
    std::vector<float> sound(kRate / kFps);
    const int64_t pauseTo = kPauseFromMs + c.pauseMs, end = pauseTo + 1000;
    for (int64_t ms = 0; ms < end;) {
        const bool inPause = ms >= kPauseFromMs && ms < pauseTo;
        const int64_t ns = kClockStart + ms * 1000000;
        if (!(inPause && c.videoPaused)) HXCommitFrame(recorder, ms == pauseTo ? white.data() : black.data(), ns);
        if (!(inPause && c.soundPaused)) {
            for (size_t i = 0; i < sound.size(); ++i) {
                const double phase = 2 * M_PI * 1000.0 * static_cast<double>(i) / kRate;
                sound[i] = ms < pauseTo ? 0.0f : 0.5f * static_cast<float>(std::sin(phase));
            }
            HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), ns);
        }
        // Each stretch (before, during and after the pause) starts on time.
        const int64_t stretchEnd = ms < kPauseFromMs ? kPauseFromMs : ms < pauseTo ? pauseTo : end;
        ms = std::min(ms + (inPause ? c.otherSpacingMs : kStepMs), stretchEnd);
    }
    HXFinishWriting(recorder);
    return waiter.WaitFor(1, std::chrono::seconds(60)) && waiter.completions().front().hadPath;
}

// The presentation time ffmpeg gives the first frame from `from` seconds on
// whose mean luma is above half; -1 when none is.
double FirstBrightFrame(const std::string& path, double from) {
    ScratchDir dir;
    const std::string stats = dir.File("luma.txt");
    if (RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(from) + " -copyts -i '" + path +
                   "' -map 0:v:0 -vf signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file='" + stats +
                   "' -f null - 2>/dev/null") != 0)
        return -1;
    double time = -1;
    for (const std::string& line : Lines(ReadFile(stats))) {
        const size_t at = line.find("pts_time:");
        if (at != std::string::npos) time = std::stod(line.substr(at + 9));
        const size_t eq = line.find("YAVG=");
        if (eq != std::string::npos && std::stod(line.substr(eq + 5)) > 128) return time;
    }
    return -1;
}

class PauseSync : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseSync, BeepAndMarkedFrameStayTogether) {
    const PauseCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("pause.mp4");
    ASSERT_TRUE(RecordPauses(c, path));
    // Decoded from before the pause, where a stream pulled back across its
    // gap would show; after a pause of hours, from a little before the
    // earliest place either could have gone (10 s early, had one stream
    // alone been shortened).
    const double from = c.markSeconds < 100 ? 1.0 : c.markSeconds - 12;
    const double frame = FirstBrightFrame(path, from);
    const DecodedSound sound = DecodeSoundOnTimeline(path, from);
    ASSERT_TRUE(sound.ok) << "no sound decodes";
    const double beep = OnsetAfter(sound, from, 0.25);
    ASSERT_GE(frame, 0) << "no white frame decodes";
    ASSERT_GE(beep, 0) << "no beep decodes";
    const double period = 1.0 / kFps;
    EXPECT_NEAR(frame, beep, period) << "white frame at " << frame << " s, beep at " << beep << " s";
    EXPECT_NEAR(frame, c.markSeconds, period) << "white frame at " << frame << " s";
    EXPECT_NEAR(beep, c.markSeconds, period) << "beep at " << beep << " s";
}

// Past what one sample can last in the file: 6.6 hours of the pictures'
// 90 kHz ticks, 12.4 hours of the sound's 48 kHz.
constexpr int64_t kMinute = 60000, kSevenHours = 7 * 3600000, kThirteenHours = 13 * 3600000;

INSTANTIATE_TEST_SUITE_P(
    Pauses, PauseSync,
    ::testing::Values(PauseCase{"VideoAlone", true, false, kMinute, kStepMs, 63.0},
                      PauseCase{"SoundAlone", false, true, kMinute, kStepMs, 63.0},
                      PauseCase{"Both", true, true, kMinute, kStepMs, 53.0},
                      PauseCase{"VideoAloneSevenHours", true, false, kSevenHours, 45000, 3.0 + 7 * 3600},
                      PauseCase{"SoundAloneThirteenHours", false, true, kThirteenHours, 45000, 3.0 + 13 * 3600}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::test
