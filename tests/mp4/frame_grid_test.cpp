// A host whose frames fall exactly on the grid of the rate it declared
// (frame i at i * 1e9 / fps ns) gets a video track that keeps that grid: a
// timescale the rate divides, every sample the same duration (one stts
// entry), and ffprobe and GStreamer reporting that rate, the frame count and
// the exact duration.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gstreamer_player.h"
#include "mp4_file.h"
#include "probe.h"
#include "stamped_recording.h"
#include "test_files.h"

namespace hx::test {
namespace {

struct GridCase {
    const char* name;
    Codec codec;
    int fps;
    int sampleRate;  // 0: video only
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class FrameGrid : public ::testing::TestWithParam<GridCase> {
protected:
    // Ten seconds on the grid, with steady sound where there is a track for it.
    std::string Record(const ScratchDir& dir) {
        plan_.codec = GetParam().codec;
        plan_.fps = GetParam().fps;
        plan_.frames = 10 * plan_.fps;
        plan_.sampleRate = GetParam().sampleRate;
        plan_.clockStart = 987'654'321'000;  // a host clock far from zero
        const std::string path = dir.File("grid.mp4");
        EXPECT_TRUE(RecordStamped(plan_, path).hadPath);
        return path;
    }
    RecordingPlan plan_;
};

TEST_P(FrameGrid, EverySampleLastsOneFrameOfTheDeclaredRate) {
    ScratchDir dir;
    const std::string path = Record(dir);
    const Mp4File f = ReadMp4File(path);
    const Track* video = f.movie.video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->timescale % static_cast<uint32_t>(plan_.fps), 0u)
        << "timescale " << video->timescale << " cannot hold frames of 1/" << plan_.fps << " s";
    std::set<uint32_t> durations;
    for (const Sample& s : f.samples(video->id)) durations.insert(s.duration);
    EXPECT_EQ(durations, std::set<uint32_t>{video->timescale / static_cast<uint32_t>(plan_.fps)})
        << "sample durations vary, " << durations.size() << " different ones";
    EXPECT_EQ(video->tables.stts.size(), 1u) << "one stts entry for constant durations";

    auto stream = StreamInfo(path, "v:0");
    const std::string rate = std::to_string(plan_.fps) + "/1";
    EXPECT_EQ(stream["avg_frame_rate"], rate);
    EXPECT_EQ(stream["r_frame_rate"], rate);
    EXPECT_EQ(stream["nb_frames"], std::to_string(plan_.frames)) << "frame count of the sample tables";
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(plan_.frames));
    EXPECT_EQ(stream["duration"], "10.000000");
}

TEST_P(FrameGrid, GStreamerReportsTheExactDuration) {
    const std::string unavailable = GStreamerUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "GStreamer cannot run here: " << unavailable;
    ScratchDir dir;
    const std::string path = Record(dir);
    std::string output;
    const double duration = GStreamerDuration(path, &output);
    // The movie header keeps milliseconds; sound rounded up to whole AAC
    // frames of 1024 samples ends 5.3 ms after 10 s at 48 kHz.
    EXPECT_NEAR(duration, 10.0, 0.007) << output;
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameGrid,
                         ::testing::Values(GridCase{"H264At30", Codec::H264, 30, 48000},
                                           GridCase{"H264At25", Codec::H264, 25, 48000},
                                           GridCase{"H264At60", Codec::H264, 60, 48000},
                                           GridCase{"H264At30VideoOnly", Codec::H264, 30, 0},
                                           GridCase{"HEVCAt30", Codec::Hevc, 30, 48000}),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::test
