// Seeking into the middle of a recording, between key frames, with players
// nobody here wrote: ffmpeg ("-ss" before its input) and GStreamer (its own
// demuxer, qtdemux, with an accurate and a key-unit seek). The picture shown
// is traced to the committed frame by the number it carries, and must match
// that frame's source picture: a player led by a wrong sync point decodes
// from a picture whose references it never had and shows a corrupt picture
// (no readable number, or a PSNR well below that of the same frame decoded
// from the start). The time the player gives it must fall in that frame's
// span, and the frame must be the one the seek asked for. The same holds
// for the file as a killed host leaves it: fragments, with their own sync
// flags and no index of the whole. A seek to one of the last pictures before
// a key frame must show that picture, not the key frame: a key frame that
// leaves pictures shown before it to the group after it loses them to a
// player that starts decoding there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decoders.h"
#include "gstreamer_player.h"
#include "stamped_frames.h"
#include "stamped_recording.h"
#include "test_files.h"

namespace hx::test {
namespace {

enum class Player { Ffmpeg, GStreamerAccurate, GStreamerKeyUnit };

struct SeekCase {
    const char* name;
    Codec codec;
    Player player;
    bool unfinished = false;  // the file before the finish
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekToTheMiddle : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekToTheMiddle, ShowsTheCommittedPictureAtItsTime) {
    const SeekCase& c = GetParam();
    if (c.player != Player::Ffmpeg) {
        const std::string unavailable = GStreamerUnavailable();
        if (!unavailable.empty()) GTEST_SKIP() << "GStreamer cannot run here: " << unavailable;
    }
    ScratchDir dir;
    RecordingPlan plan;
    plan.codec = c.codec;
    plan.frames = 10 * plan.fps;
    plan.keyframeInterval = 2;
    const std::string finished = dir.File("seek.mp4");
    std::vector<uint8_t> copy;
    ASSERT_TRUE(RecordStamped(plan, finished, c.unfinished ? &copy : nullptr).hadPath);
    const std::string path = c.unfinished ? dir.File("unfinished.mp4") : finished;
    if (c.unfinished) {
        ASSERT_TRUE(WriteFile(path, copy));
    }
    // How close each frame comes to its source when decoded from the start.
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(path, &decoded));
    const size_t frameBytes = static_cast<size_t>(plan.width) * plan.height * 3;
    // Before the finish, the fragment under way is not in the file yet.
    if (c.unfinished) {
        ASSERT_GE(decoded.size(), frameBytes * (plan.frames - plan.fps));
    } else {
        ASSERT_EQ(decoded.size(), frameBytes * plan.frames);
    }

    // Between key frames (every 2 s), inside a frame's span.
    for (double target : {3.52, 5.02, 7.52}) {
        SCOPED_TRACE("seek to " + std::to_string(target) + " s");
        const DecodedPicture picture =
            c.player == Player::Ffmpeg
                ? FfmpegPictureAfterSeek(path, target, plan.width, plan.height)
                : GStreamerPictureAfterSeek(path, c.player == Player::GStreamerAccurate ? SeekMode::Accurate
                                                                                         : SeekMode::KeyUnit,
                                            target);
        ASSERT_TRUE(picture.ok) << picture.error;
        ASSERT_EQ(picture.width, plan.width);
        ASSERT_EQ(picture.height, plan.height);
        const int frame = ReadStamp(picture.rgb.data(), plan.width, plan.height);
        ASSERT_GE(frame, 0) << "the picture carries no readable frame number: it is corrupt";
        const std::vector<uint8_t> source = StampedPictureRgb(plan.width, plan.height, frame);
        ASSERT_LT(frame, plan.frames);
        const double clean = Psnr(decoded.data() + frameBytes * frame, source.data(), frameBytes);
        const double psnr = Psnr(picture.rgb.data(), source.data(), frameBytes);
        EXPECT_GE(psnr, clean - 3.0) << "frame " << frame << " decodes corrupt after the seek (" << clean
                                     << " dB when decoded from the start)";
        const int asked = static_cast<int>(std::floor(target * plan.fps));
        if (c.player == Player::GStreamerKeyUnit) {
            // The key frame at or before the target.
            EXPECT_LE(frame, asked);
            EXPECT_GE(frame, asked - 2 * plan.fps);
        } else {
            // The frame whose span holds the target, or (ffmpeg) the first
            // one that starts after it.
            EXPECT_TRUE(frame == asked || frame == asked + 1) << "shows frame " << frame << ", asked for " << asked;
        }
        // A player may clip the picture's start to the target of an accurate
        // seek; the time it gives must still lie within that frame's span.
        if (picture.time >= 0) {
            EXPECT_GE(picture.time, static_cast<double>(frame) / plan.fps - 0.001) << "frame " << frame;
            EXPECT_LT(picture.time, static_cast<double>(frame + 1) / plan.fps + 0.001) << "frame " << frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Players, SeekToTheMiddle,
                         ::testing::Values(SeekCase{"FfmpegH264", Codec::H264, Player::Ffmpeg},
                                           SeekCase{"FfmpegHEVC", Codec::Hevc, Player::Ffmpeg},
                                           SeekCase{"GStreamerAccurateH264", Codec::H264, Player::GStreamerAccurate},
                                           SeekCase{"GStreamerAccurateHEVC", Codec::Hevc, Player::GStreamerAccurate},
                                           SeekCase{"GStreamerKeyUnitH264", Codec::H264, Player::GStreamerKeyUnit},
                                           SeekCase{"GStreamerKeyUnitHEVC", Codec::Hevc, Player::GStreamerKeyUnit},
                                           SeekCase{"FfmpegH264Unfinished", Codec::H264, Player::Ffmpeg, true},
                                           SeekCase{"GStreamerAccurateH264Unfinished", Codec::H264,
                                                    Player::GStreamerAccurate, true},
                                           SeekCase{"GStreamerKeyUnitHEVCUnfinished", Codec::Hevc,
                                                    Player::GStreamerKeyUnit, true}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

struct BeforeKeyCase {
    const char* name;
    Codec codec;
    int fps;
};

void PrintTo(const BeforeKeyCase& c, std::ostream* os) { *os << c.name; }

class SeekBeforeAKeyFrame : public ::testing::TestWithParam<BeforeKeyCase> {};

TEST_P(SeekBeforeAKeyFrame, ShowsThePictureAskedFor) {
    const BeforeKeyCase& c = GetParam();
    const std::string unavailable = GStreamerUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "GStreamer cannot run here: " << unavailable;
    ScratchDir dir;
    RecordingPlan plan;
    plan.codec = c.codec;
    plan.fps = c.fps;
    plan.frames = 3 * c.fps;
    plan.keyframeInterval = 1;
    const std::string path = dir.File("before-key.mp4");
    ASSERT_TRUE(RecordStamped(plan, path).hadPath);
    // The three pictures before the key frames at 1 and 2 s, each asked for
    // in the middle of its span.
    for (int key = 1; key <= 2; ++key)
        for (int before = 1; before <= 3; ++before) {
            const int asked = key * c.fps - before;
            const double target = (asked + 0.5) / c.fps;
            const DecodedPicture picture = GStreamerPictureAfterSeek(path, SeekMode::Accurate, target);
            ASSERT_TRUE(picture.ok) << picture.error;
            EXPECT_EQ(ReadStamp(picture.rgb.data(), picture.width, picture.height), asked)
                << "after a seek to " << target << " s";
        }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SeekBeforeAKeyFrame,
                         ::testing::Values(BeforeKeyCase{"H264At30", Codec::H264, 30},
                                           BeforeKeyCase{"H264At60", Codec::H264, 60},
                                           BeforeKeyCase{"HEVCAt30", Codec::Hevc, 30},
                                           BeforeKeyCase{"HEVCAt60", Codec::Hevc, 60}),
                         [](const ::testing::TestParamInfo<BeforeKeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::test
