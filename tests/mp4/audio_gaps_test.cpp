// Sound committed with gaps (none at all, the first second only, bursts of
// one second every three, from three seconds in) keeps its place on the
// timeline: a tone that restarts after a gap is heard in the decoded sound
// at the time it was committed, the gaps stay silent, and every frame is
// there. However little sound came, the sound track lasts as long as the
// picture, in the container and in what decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio_onsets.h"
#include "probe.h"
#include "stamped_recording.h"
#include "test_files.h"

namespace hx::test {
namespace {

class SoundWithGaps : public ::testing::TestWithParam<AudioPattern> {};

TEST_P(SoundWithGaps, ToneIsHeardWhereItWasCommitted) {
    const AudioPattern pattern = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("gaps.mp4");
    RecordingPlan plan;
    plan.frames = 10 * plan.fps;
    plan.audio = pattern;
    ASSERT_TRUE(RecordStamped(plan, path).hadPath);
    EXPECT_EQ(StreamInfo(path, "v:0")["nb_read_frames"], std::to_string(plan.frames));

    const DecodedSound sound = DecodeSoundOnTimeline(path);
    if (pattern == AudioPattern::None) {
        // An audio track, if there is one, holds nothing but silence.
        if (sound.ok) {
            EXPECT_LT(OnsetAfter(sound, 0, 0.05f), 0) << "sound where none was committed";
        }
        return;
    }
    ASSERT_TRUE(sound.ok) << "no sound decodes";
    for (double onset : ToneOnsets(pattern, 10.0)) {
        const double found = OnsetAfter(sound, onset - 0.5, kToneLevel / 2);
        EXPECT_NEAR(found, onset, 0.005) << "the tone committed at " << onset << " s";
    }
    // Silence wherever nothing was committed (a little after each stretch
    // of sound, for the codec's tail), sound where a tone was.
    for (double t = 0.1; t < 10.0; t += 0.05) {
        const bool committed = CommitsSound(pattern, t) && ToneStartBefore(pattern, t) >= 0;
        const bool settled = CommitsSound(pattern, t - 0.05) == CommitsSound(pattern, t) &&
                             CommitsSound(pattern, t + 0.05) == CommitsSound(pattern, t);
        if (!settled) continue;
        const size_t from = static_cast<size_t>(t * sound.rate), to = from + sound.rate / 50;
        float peak = 0;
        for (size_t i = from; i < to && i < sound.samples.size(); ++i) peak = std::max(peak, std::fabs(sound.samples[i]));
        if (committed) {
            EXPECT_GT(peak, kToneLevel / 2) << "no tone at " << t << " s";
        } else {
            EXPECT_LT(peak, 0.05f) << "sound at " << t << " s, where none was committed";
        }
    }
}

TEST_P(SoundWithGaps, SoundTrackEndsWithThePicture) {
    for (Codec codec : {Codec::H264, Codec::Hevc}) {
        SCOPED_TRACE(CodecName(codec));
        ScratchDir dir;
        const std::string path = dir.File("gaps.mp4");
        RecordingPlan plan;
        plan.codec = codec;
        plan.frames = 10 * plan.fps;
        plan.audio = GetParam();
        ASSERT_TRUE(RecordStamped(plan, path).hadPath);
        const double aacFrame = 1024.0 / plan.sampleRate;
        const double video = std::stod(StreamInfo(path, "v:0")["duration"]);
        auto audio = StreamInfo(path, "a:0");
        ASSERT_FALSE(audio.empty()) << "no sound track";
        EXPECT_NEAR(std::stod(audio["duration"]), video, aacFrame) << "sound track against the picture's";
        const DecodedSound sound = DecodeSoundOnTimeline(path);
        ASSERT_TRUE(sound.ok) << "no sound decodes";
        EXPECT_NEAR(static_cast<double>(sound.samples.size()) / sound.rate, video, aacFrame) << "decoded sound";
    }
}

// A live host that sends its sound in blocks of a second, each a second
// after its frames: the silence that keeps the sound track up with the
// pictures waits longer for it once it has come late, so that only the first
// block is cut short.
TEST(LateSound, KeepsItsPlaceAfterTheFirstBlocks) {
    ScratchDir dir;
    const std::string path = dir.File("late.mp4");
    RecordingPlan plan;
    plan.frames = 6 * plan.fps;
    plan.soundLagSeconds = 1.0;
    plan.live = true;
    ASSERT_TRUE(RecordStamped(plan, path).hadPath);
    const DecodedSound sound = DecodeSoundOnTimeline(path);
    ASSERT_TRUE(sound.ok) << "no sound decodes";
    for (double onset : ToneOnsets(plan.audio, 6.0)) {
        EXPECT_NEAR(OnsetAfter(sound, onset - 0.5, kToneLevel / 2), onset, 0.005) << "the tone committed at " << onset;
    }
    for (double t = 2.05; t < 5.95; t += 0.1) {
        const size_t from = static_cast<size_t>(t * sound.rate), to = from + sound.rate / 50;
        float peak = 0;
        for (size_t i = from; i < to && i < sound.samples.size(); ++i) peak = std::max(peak, std::fabs(sound.samples[i]));
        EXPECT_GT(peak, kToneLevel / 2) << "no tone at " << t << " s";
    }
    EXPECT_NEAR(static_cast<double>(sound.samples.size()) / sound.rate, 6.0, 1024.0 / plan.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SoundWithGaps,
                         ::testing::Values(AudioPattern::Regular, AudioPattern::None, AudioPattern::FirstSecond,
                                           AudioPattern::Bursts, AudioPattern::Late),
                         [](const ::testing::TestParamInfo<AudioPattern>& info) {
                             std::string name = AudioPatternName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace hx::test
