// A host killed mid-recording whose pictures carry their own numbers: the
// file it leaves decodes to frames 0 to N in order, without a hole (a
// fragment cut between pictures the encoder reordered loses those shown
// before the cut but coded after it), and GStreamer, with a demuxer of its
// own, shows the picture asked for after accurate seeks in it, between key
// frames and just before one, decoded as cleanly as from the start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "child_host.h"
#include "decoders.h"
#include "gstreamer_player.h"
#include "robustness_support.h"
#include "stamped_frames.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr int kWidth = 320, kHeight = 180;

struct KilledFramesCase {
    const char* name;
    const char* host;  // the host's kind argument
    Kind kind;
    int fps;
    int killAfter;  // frames committed when the host is killed
};

void PrintTo(const KilledFramesCase& k, std::ostream* os) { *os << k.name; }

class KilledHostFrames : public ::testing::TestWithParam<KilledFramesCase> {};

TEST_P(KilledHostFrames, HoldTheFirstFramesInOrderAndSeekToTheOneAskedFor) {
    const KilledFramesCase& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("killed") + Extension(c.kind));
    Watchdog watchdog(std::string("killed ") + c.name + " host", std::chrono::seconds(120));
    // Key frames every second (the host's choice).
    ChildHost child({c.host, path, std::to_string(c.fps), "--stamped"});
    ASSERT_TRUE(child.started());
    ASSERT_GE(child.WaitForCommitted(c.killAfter), c.killAfter) << "the host ended early";
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::vector<uint8_t> decoded;
    int count = 0;
    ASSERT_TRUE(test::DecodeToRgb(path, &decoded, &count, kWidth, kHeight));
    ASSERT_GE(count, c.fps) << "less than a second kept of " << c.killAfter << " frames";
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 3;
    std::string order;
    for (int i = 0; i < count; ++i) {
        const int stamp = test::ReadStamp(decoded.data() + frameBytes * i, kWidth, kHeight);
        if (stamp != i && order.empty()) order = "frame " + std::to_string(i) + " is " + std::to_string(stamp);
    }
    EXPECT_EQ(order, "") << "of " << count << " frames decoded from what the killed host left";

    const std::string unavailable = test::GStreamerUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "GStreamer cannot run here: " << unavailable;
    // Into the second before the last whole one kept, between key frames,
    // and onto the last three pictures before its key frame.
    const int second = (count - 1) / c.fps - 1;
    ASSERT_GE(second, 1);
    for (int asked : {second * c.fps - c.fps / 2, second * c.fps - 3, second * c.fps - 1, second * c.fps + 2}) {
        const double target = (asked + 0.5) / c.fps;
        SCOPED_TRACE("seek to " + std::to_string(target) + " s");
        const test::DecodedPicture picture = test::GStreamerPictureAfterSeek(path, test::SeekMode::Accurate, target);
        ASSERT_TRUE(picture.ok) << picture.error;
        ASSERT_EQ(picture.width, kWidth);
        ASSERT_EQ(picture.height, kHeight);
        EXPECT_EQ(test::ReadStamp(picture.rgb.data(), kWidth, kHeight), asked);
        const std::vector<uint8_t> source = test::StampedPictureRgb(kWidth, kHeight, asked);
        const double clean = test::Psnr(decoded.data() + frameBytes * asked, source.data(), frameBytes);
        EXPECT_GE(test::Psnr(picture.rgb.data(), source.data(), frameBytes), clean - 3.0)
            << "frame " << asked << " decodes corrupt after the seek (" << clean << " dB from the start)";
    }
}

// Killed at different points of a group of pictures: a cut between
// reordered pictures shows in most kills, not in every one.
INSTANTIATE_TEST_SUITE_P(
    Kills, KilledHostFrames,
    ::testing::Values(KilledFramesCase{"HEVCAt30", "hevc", Kind::Hevc, 30, 4 * 30 + 7},
                      KilledFramesCase{"HEVCAt30Later", "hevc", Kind::Hevc, 30, 4 * 30 + 23},
                      KilledFramesCase{"HEVCAt30Latest", "hevc", Kind::Hevc, 30, 5 * 30 + 8},
                      KilledFramesCase{"HEVCAt60", "hevc", Kind::Hevc, 60, 4 * 60 + 13},
                      KilledFramesCase{"HEVCAt60Later", "hevc", Kind::Hevc, 60, 4 * 60 + 41},
                      KilledFramesCase{"H264At30", "mp4", Kind::Mp4, 30, 4 * 30 + 16},
                      KilledFramesCase{"H264At30Later", "mp4", Kind::Mp4, 30, 5 * 30 + 1}),
    [](const ::testing::TestParamInfo<KilledFramesCase>& info) { return info.param.name; });

TEST(KilledHostSound, GoesOutAfterThePicturesStop) {
    constexpr int kFps = 30;
    constexpr int kPictures = 2 * kFps + 13, kKillAfter = 5 * kFps;
    test::ScratchDir dir;
    const std::string path = dir.File("killed.mp4");
    Watchdog watchdog("killed host that stopped drawing", std::chrono::seconds(120));
    ChildHost child({"hevc", path, std::to_string(kFps), "--pictures-for", std::to_string(kPictures)});
    ASSERT_TRUE(child.started());
    ASSERT_GE(child.WaitForCommitted(kKillAfter), kKillAfter) << "the host ended early";
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto probe = ProbeFlat(path);
    ASSERT_FALSE(probe.empty()) << "ffprobe cannot open what the killed host left";
    const StreamSummary audio = Stream(probe, "audio");
    ASSERT_TRUE(audio.present);
    const double soundSeconds = static_cast<double>(audio.frames) * 1024 / 48000;
    // A fragment cut by the sound alone, up to a second long, may be lost,
    // and what the sound encoder still held.
    EXPECT_GE(soundSeconds, static_cast<double>(kKillAfter) / kFps - 1.5)
        << "sound kept of " << static_cast<double>(kKillAfter) / kFps << " s committed";
}

}  // namespace
}  // namespace hx::robust
