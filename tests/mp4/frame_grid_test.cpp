// A host whose frames fall exactly on the grid of the rate it declared
// (frame i at i * 1e9 / fps ns) gets a video track that keeps that grid: a
// timescale the rate divides, every sample the same duration (one stts
// entry), and ffprobe, mediainfo and GStreamer reporting that rate (a
// constant one), the frame count and the exact duration. Television rates
// (29.97, 59.94, 23.976) are the exact N*1000/1001, which no 100-ns time
// holds, also for a host whose clock counts milliseconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
#include <sstream>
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
    int fpsDivisor;  // the rate is fps / fpsDivisor
    int sampleRate;  // 0: video only
    int64_t clockUnit = 1;  // ns the host's clock counts in
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// "30/1", "30000/1001": a rate as ffprobe writes it, in lowest terms.
std::string RateText(int num, int den) {
    const int common = std::gcd(num, den);
    return std::to_string(num / common) + "/" + std::to_string(den / common);
}

// The clock the first parameter set of the video declares (H.264 VUI or
// HEVC VPS/SPS timing info), as ffmpeg's header tracer reads it; 0 when
// there is none.
struct BitstreamClock {
    uint64_t unitsInTick = 0;
    uint64_t timeScale = 0;
};
BitstreamClock ReadBitstreamClock(const std::string& path) {
    std::string out;
    RunCommand("ffmpeg -nostdin -v trace -i '" + path +
                   "' -map 0:v:0 -c copy -bsf:v trace_headers -frames:v 1 -f null - 2>&1",
               &out);
    BitstreamClock clock;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // "... num_units_in_tick    0000...0001 = 1"
        const size_t eq = line.rfind(" = ");
        if (eq == std::string::npos) continue;
        const uint64_t value = std::strtoull(line.c_str() + eq + 3, nullptr, 10);
        if (clock.unitsInTick == 0 && line.find("num_units_in_tick ") != std::string::npos) clock.unitsInTick = value;
        if (clock.timeScale == 0 && line.find("time_scale ") != std::string::npos) clock.timeScale = value;
    }
    return clock;
}

class FrameGrid : public ::testing::TestWithParam<GridCase> {
protected:
    // Ten seconds on the grid, with steady sound where there is a track for it.
    std::string Record(const ScratchDir& dir) {
        plan_.codec = GetParam().codec;
        plan_.fps = GetParam().fps;
        plan_.fpsDivisor = GetParam().fpsDivisor;
        plan_.clockUnit = GetParam().clockUnit;
        plan_.frames = static_cast<int>(std::lround(10 * plan_.Rate()));
        plan_.sampleRate = GetParam().sampleRate;
        plan_.clockStart = 987'654'321'000;  // a host clock far from zero
        const std::string path = dir.File("grid.mp4");
        EXPECT_TRUE(RecordStamped(plan_, path).hadPath);
        return path;
    }
    double Seconds() const { return plan_.frames / plan_.Rate(); }
    RecordingPlan plan_;
};

TEST_P(FrameGrid, EverySampleLastsOneFrameOfTheDeclaredRate) {
    ScratchDir dir;
    const std::string path = Record(dir);
    const Mp4File f = ReadMp4File(path);
    const Track* video = f.movie.video();
    ASSERT_NE(video, nullptr);
    const uint64_t scaled = uint64_t{video->timescale} * static_cast<uint64_t>(plan_.fpsDivisor);
    EXPECT_EQ(scaled % static_cast<uint64_t>(plan_.fps), 0u)
        << "timescale " << video->timescale << " cannot hold frames of " << plan_.fpsDivisor << "/" << plan_.fps
        << " s";
    std::set<uint32_t> durations;
    for (const Sample& s : f.samples(video->id)) durations.insert(s.duration);
    EXPECT_EQ(durations, std::set<uint32_t>{static_cast<uint32_t>(scaled / static_cast<uint64_t>(plan_.fps))})
        << "sample durations vary, " << durations.size() << " different ones";
    EXPECT_EQ(video->tables.stts.size(), 1u) << "one stts entry for constant durations";

    auto stream = StreamInfo(path, "v:0");
    const std::string rate = RateText(plan_.fps, plan_.fpsDivisor);
    EXPECT_EQ(stream["avg_frame_rate"], rate);
    EXPECT_EQ(stream["r_frame_rate"], rate);
    EXPECT_EQ(stream["nb_frames"], std::to_string(plan_.frames)) << "frame count of the sample tables";
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(plan_.frames));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", Seconds());
    EXPECT_EQ(stream["duration"], duration);

    // The bitstream's clock holds a frame in whole ticks: HEVC's ticks are
    // frames of the declared rate, H.264's (x264 counts fields) halves of
    // the track's.
    const BitstreamClock clock = ReadBitstreamClock(path);
    ASSERT_GT(clock.unitsInTick, 0u) << "no timing info";
    EXPECT_EQ(clock.timeScale * static_cast<uint64_t>(plan_.fpsDivisor) %
                  (clock.unitsInTick * static_cast<uint64_t>(plan_.fps)),
              0u)
        << "a frame is not a whole number of the bitstream's ticks: " << clock.unitsInTick << "/" << clock.timeScale;
    if (plan_.codec == Codec::Hevc && plan_.fpsDivisor == 1001) {
        EXPECT_EQ(clock.unitsInTick, 1001u);
        EXPECT_EQ(clock.timeScale, static_cast<uint64_t>(plan_.fps));
    }
}

TEST_P(FrameGrid, MediaInfoSeesAConstantRate) {
    if (RunCommand("mediainfo --Version >/dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo is not installed";
    ScratchDir dir;
    const std::string path = Record(dir);
    std::string mode, rate;
    RunCommand("mediainfo '--Inform=Video;%FrameRate_Mode%' '" + path + "'", &mode);
    RunCommand("mediainfo '--Inform=Video;%FrameRate%' '" + path + "'", &rate);
    EXPECT_EQ(mode, "CFR\n");
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3f\n", plan_.Rate());
    EXPECT_EQ(rate, expected);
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
    EXPECT_NEAR(duration, Seconds(), 0.007) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameGrid,
    ::testing::Values(GridCase{"H264At30", Codec::H264, 30, 1, 48000}, GridCase{"H264At25", Codec::H264, 25, 1, 48000},
                      GridCase{"H264At50", Codec::H264, 50, 1, 48000}, GridCase{"H264At60", Codec::H264, 60, 1, 48000},
                      GridCase{"H264At30VideoOnly", Codec::H264, 30, 1, 0},
                      GridCase{"HEVCAt30", Codec::Hevc, 30, 1, 48000},
                      // A rate no whole number holds keeps the grid of its truncated declaration.
                      GridCase{"H264At7", Codec::H264, 7, 1, 48000}, GridCase{"H264At12_5", Codec::H264, 25, 2, 48000},
                      GridCase{"H264At29_97", Codec::H264, 30000, 1001, 48000},
                      GridCase{"H264At59_94", Codec::H264, 60000, 1001, 48000},
                      GridCase{"H264At23_976", Codec::H264, 24000, 1001, 48000},
                      GridCase{"HEVCAt29_97", Codec::Hevc, 30000, 1001, 48000},
                      GridCase{"HEVCAt59_94", Codec::Hevc, 60000, 1001, 0},
                      GridCase{"HEVCAt23_976", Codec::Hevc, 24000, 1001, 48000},
                      // A clock of milliseconds misses the grid by up to a millisecond.
                      GridCase{"H264At29_97ClockOfMilliseconds", Codec::H264, 30000, 1001, 48000, 1000000},
                      GridCase{"HEVCAt59_94ClockOfMilliseconds", Codec::Hevc, 60000, 1001, 48000, 1000000}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::test
