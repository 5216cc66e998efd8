// A host killed with SIGKILL in the middle of a recording: the file it leaves
// must open and decode, and hold everything committed up to one second
// before the kill (for a GIF, all but the two frames its encoder may still
// hold, and the file ends with the trailer), whatever the host did with the
// sound of a recording that has an audio track: committed it steadily,
// never, for the first second only, in bursts, or only from three seconds
// in. Killed one second after its first frame, the file must already hold
// the movie header and a first fragment. Tones the host committed after a
// gap must be heard at their times in what is left, and the sound track,
// silent where no sound came, ends with the picture. Players that read the
// movie box alone (GStreamer, and ffmpeg reading through a pipe as a
// browser does from a server without byte ranges) take its length within a
// second of what the file holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "audio_onsets.h"
#include "audio_patterns.h"
#include "child_host.h"
#include "decoders.h"
#include "mp4_file.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

using test::AudioPattern;

constexpr int kFps = 30;
constexpr int kSampleRate = 48000;  // the child host's
constexpr int kAacFrame = 1024;
constexpr double kFragmentSeconds = 0.5;

struct KillCase {
    const char* name;
    const char* host;  // the host's kind argument
    Kind kind;
    AudioPattern audio;
    int killAfter;              // frames committed when the host is killed
    double allowedLossSeconds;  // what may be missing at the end
};

void PrintTo(const KillCase& k, std::ostream* os) { *os << k.name; }

class KilledHost : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledHost, LeavesAFileWithWhatWasCommitted) {
    const KillCase& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("killed") + Extension(c.kind));
    Watchdog watchdog(std::string("killed ") + c.name + " host", std::chrono::seconds(120));
    ChildHost child({c.host, path, std::to_string(kFps), "--audio", test::AudioPatternName(c.audio)});
    ASSERT_TRUE(child.started());
    const int committed = child.WaitForCommitted(c.killAfter);
    ASSERT_GE(committed, c.killAfter) << "the host ended early";
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const double committedSeconds = static_cast<double>(committed) / kFps;
    const std::string left = test::ReadFile(path);
    const auto probe = ProbeFlat(path);
    ASSERT_FALSE(probe.empty()) << "ffprobe cannot open what the killed host left (" << left.size() << " bytes)";
    const StreamSummary video = Stream(probe, "video");
    ASSERT_TRUE(video.present);
    const double recoveredSeconds = static_cast<double>(video.frames) / kFps;
    std::printf("%s host killed: %.2f s recovered of %.2f s committed (%ld of %d frames)\n", c.name,
                recoveredSeconds, committedSeconds, video.frames, committed);
    ::testing::Test::RecordProperty("recovered_seconds", std::to_string(recoveredSeconds));
    ::testing::Test::RecordProperty("committed_seconds", std::to_string(committedSeconds));
    EXPECT_GE(recoveredSeconds, committedSeconds - c.allowedLossSeconds);
    EXPECT_LE(video.frames, committed + 1);  // one more may have been on its way

    // ffmpeg decodes every frame it finds; what it says of a cut-off end
    // is not counted against the file.
    std::string raw;
    ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v quiet -i '" + path +
                                   "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null | wc -c",
                               &raw),
              0);
    const long decodedFrames = std::stol(raw) / (160L * 90 * 3);
    EXPECT_EQ(decodedFrames, video.frames);
    if (c.kind == Kind::Gif) {
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.back(), '\x3b') << "a killed host's GIF ends like a finished one";
        const test::GifInfo gif = test::DecodeGif(path);
        ASSERT_TRUE(gif.ok) << "giflib: " << gif.error;
        EXPECT_EQ(static_cast<long>(gif.frames.size()), video.frames);
        return;
    }

    EXPECT_EQ(WhyMisdeclared(path, FormatDuration(probe)), "");
    if (c.killAfter <= kFps + 1) {
        // One second in: the movie header and a whole first fragment.
        const test::Mp4File f = test::ParseMp4File(test::FileBytes(left.begin(), left.end()));
        EXPECT_TRUE(f.hasMovie()) << "no moov one second after the first frame";
        EXPECT_GE(f.fragments.count, 1) << "no complete fragment one second after the first frame";
    }
    // The sound track reaches the end of the picture, whatever sound came,
    // but for the fragment that was being written and an AAC frame. Sound
    // the host sent may run further, by the pictures the video encoder
    // still held.
    const StreamSummary audio = Stream(probe, "audio");
    ASSERT_TRUE(audio.present);
    const double audioSeconds = static_cast<double>(std::max(audio.frames, 0L)) * kAacFrame / kSampleRate;
    std::printf("%s host killed: %.2f s of sound recovered\n", c.name, audioSeconds);
    EXPECT_GE(audioSeconds, recoveredSeconds - kFragmentSeconds - static_cast<double>(kAacFrame) / kSampleRate);
    EXPECT_LE(audioSeconds, recoveredSeconds + c.allowedLossSeconds);
    if (c.audio == AudioPattern::Regular) {
        EXPECT_GE(audioSeconds, committedSeconds - c.allowedLossSeconds);
    }
    const std::vector<double> onsets = test::ToneOnsets(c.audio, recoveredSeconds - 0.1);
    if (onsets.empty()) return;
    const test::DecodedSound sound = test::DecodeSoundOnTimeline(path);
    ASSERT_TRUE(sound.ok) << "no sound decodes from what the killed host left";
    for (double onset : onsets)
        EXPECT_NEAR(test::OnsetAfter(sound, onset - 0.5, test::kToneLevel / 2), onset, 0.005)
            << "the tone committed at " << onset << " s";
}

// Mid-way between key frames, five seconds in; or one second after the
// first frame.
constexpr int kMidway = 5 * kFps + 7;
constexpr int kOneSecondIn = kFps + 1;

INSTANTIATE_TEST_SUITE_P(
    AllKinds, KilledHost,
    ::testing::Values(KillCase{"GIF", "gif", Kind::Gif, AudioPattern::Regular, kMidway, 2.0 / kFps},
                      KillCase{"MP4", "mp4", Kind::Mp4, AudioPattern::Regular, kMidway, 1.0},
                      KillCase{"HEVC", "hevc", Kind::Hevc, AudioPattern::Regular, kMidway, 1.0},
                      KillCase{"MP4NoSound", "mp4", Kind::Mp4, AudioPattern::None, kMidway, 1.0},
                      KillCase{"MP4SoundForOneSecond", "mp4", Kind::Mp4, AudioPattern::FirstSecond, kMidway, 1.0},
                      KillCase{"MP4SoundInBursts", "mp4", Kind::Mp4, AudioPattern::Bursts, kMidway, 1.0},
                      KillCase{"MP4SoundFromThreeSeconds", "mp4", Kind::Mp4, AudioPattern::Late, kMidway, 1.0},
                      KillCase{"HEVCNoSound", "hevc", Kind::Hevc, AudioPattern::None, kMidway, 1.0},
                      KillCase{"HEVCSoundInBursts", "hevc", Kind::Hevc, AudioPattern::Bursts, kMidway, 1.0},
                      KillCase{"MP4OneSecondIn", "mp4", Kind::Mp4, AudioPattern::Regular, kOneSecondIn, 1.0},
                      KillCase{"MP4NoSoundOneSecondIn", "mp4", Kind::Mp4, AudioPattern::None, kOneSecondIn, 1.0},
                      KillCase{"HEVCNoSoundOneSecondIn", "hevc", Kind::Hevc, AudioPattern::None, kOneSecondIn,
                               1.0}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::robust
