// The recording's one timeline: host times of both streams, in the order a
// host hands them over, and where each must land in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "media/pause_timeline.h"

namespace hx::media {
namespace {

constexpr int64_t kS = 10000000;  // 100-ns units
constexpr int64_t kMs = 10000;
constexpr int64_t kHour = 3600 * kS;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct Step {
    const char* stream;  // "video" or "sound", for the messages only
    int64_t time;        // host clock
    int64_t expected;    // file time
};

struct TimelineCase {
    const char* name;
    int64_t origin;  // host time of the first picture
    std::vector<Step> steps;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class PauseTimelineCases : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(PauseTimelineCases, PlacesEachSampleWhereExpected) {
    const TimelineCase& c = GetParam();
    PauseTimeline timeline;
    timeline.Start(c.origin);
    for (const Step& step : c.steps)
        EXPECT_EQ(timeline.Place(step.time), step.expected)
            << step.stream << " at host time " << step.time << " (" << (step.time - c.origin) / double(kS)
            << " s after the first picture)";
}

const TimelineCase kCases[] = {
    // The picture stops for a minute (a minimised game); the sound goes on.
    {"VideoAlonePaused60s", 0,
     {{"video", 0, 0}, {"sound", 0, 0}, {"video", 3 * kS, 3 * kS}, {"sound", 3 * kS, 3 * kS},
      {"sound", 30 * kS, 30 * kS}, {"sound", 60 * kS, 60 * kS}, {"video", 63 * kS, 63 * kS},
      {"sound", 63 * kS, 63 * kS}}},
    // The sound stops for a minute (a silent menu, no blocks); the picture
    // goes on.
    {"SoundAlonePaused60s", 7 * kS,
     {{"video", 7 * kS, 0}, {"sound", 7 * kS, 0}, {"video", 10 * kS, 3 * kS}, {"sound", 10 * kS, 3 * kS},
      {"video", 40 * kS, 33 * kS}, {"video", 70 * kS, 63 * kS}, {"sound", 70 * kS, 63 * kS},
      {"video", 71 * kS, 64 * kS}}},
    // Both stop for a minute: the pause is kept at 50 s, for both. Sound
    // handed over late, from before the pause, keeps its place.
    {"BothPaused60s", 0,
     {{"video", 0, 0}, {"sound", 0, 0}, {"video", 3 * kS, 3 * kS}, {"sound", 2990 * kMs, 2990 * kMs},
      {"video", 63 * kS, 53 * kS}, {"sound", 3 * kS, 3 * kS}, {"sound", 63 * kS, 53 * kS},
      {"video", 64 * kS, 54 * kS}, {"sound", 64 * kS, 54 * kS}}},
    {"BothPaused40s", 0,
     {{"video", 3 * kS, 3 * kS}, {"sound", 3 * kS, 3 * kS}, {"video", 43 * kS, 43 * kS},
      {"sound", 43 * kS, 43 * kS}}},
    {"BothPausedExactly50s", 0,
     {{"video", 3 * kS, 3 * kS}, {"video", 53 * kS, 53 * kS}, {"video", 103 * kS + 1, 103 * kS}}},
    // The pause of 100 s from 10 s loses the stretch from 35 s to 85 s.
    // Sound that lags the picture lands at its own time on both sides of
    // it, and onto its start inside it.
    {"LateSoundAroundACut", 0,
     {{"video", 10 * kS, 10 * kS}, {"sound", 9900 * kMs, 9900 * kMs}, {"video", 110 * kS, 60 * kS},
      {"sound", 10100 * kMs, 10100 * kMs}, {"sound", 35 * kS, 35 * kS}, {"sound", 60 * kS, 35 * kS},
      {"sound", 84 * kS, 35 * kS}, {"sound", 86 * kS, 36 * kS}, {"sound", 109900 * kMs, 59900 * kMs},
      {"sound", 110 * kS, 60 * kS}, {"video", 111 * kS, 61 * kS}}},
    // The picture leads, the sound comes a second late throughout a pause.
    {"LatePictureAroundACut", 0,
     {{"sound", 5 * kS, 5 * kS}, {"video", 4 * kS, 4 * kS}, {"sound", 205 * kS, 55 * kS},
      {"video", 5 * kS, 5 * kS}, {"video", 204 * kS, 54 * kS}, {"video", 205 * kS, 55 * kS}}},
    // A clock that jumps by hours, for both streams, twice.
    {"JumpsOfHours", 0,
     {{"video", 1 * kS, 1 * kS}, {"video", 5 * kHour, 51 * kS}, {"sound", 5 * kHour + kS, 52 * kS},
      {"video", 10 * kHour, 102 * kS}, {"sound", 10 * kHour, 102 * kS}, {"video", 24 * kHour, 152 * kS}}},
    // Times at the ends of int64_t: neither wraps, and no time comes out as
    // INT64_MIN, which the encoders read as "no time".
    {"NearTheTopOfTheClock", kMax - 10 * kS,
     {{"video", kMax - 10 * kS, 0}, {"video", kMax, 10 * kS}, {"sound", kMin, kMin + 1}}},
    {"FromTheBottomToTheTop", kMin,
     {{"video", kMin, 0}, {"sound", kMin + kS, kS}, {"video", kMax, 51 * kS}, {"sound", kMin + 2 * kS, 2 * kS},
      {"sound", kMax, 51 * kS}}},
    {"SoundBeforeTheFirstPicture", 20 * kS,
     {{"video", 20 * kS, 0}, {"sound", 19 * kS, -kS}, {"sound", 20 * kS, 0}}},
    // Ten pauses of 100 s: sound that lags across more cuts than are
    // remembered is placed as if the forgotten ones were at the start.
    {"SoundLaggingAcrossManyCuts", 0,
     {{"video", 0, 0}, {"video", 100 * kS, 50 * kS}, {"video", 200 * kS, 100 * kS}, {"video", 300 * kS, 150 * kS},
      {"video", 400 * kS, 200 * kS}, {"video", 500 * kS, 250 * kS}, {"video", 600 * kS, 300 * kS},
      {"video", 700 * kS, 350 * kS}, {"video", 800 * kS, 400 * kS}, {"video", 900 * kS, 450 * kS},
      {"video", 1000 * kS, 500 * kS}, {"sound", 950 * kS, 475 * kS}, {"sound", 300 * kS, 150 * kS},
      {"sound", 10 * kS, -90 * kS}}},
};

INSTANTIATE_TEST_SUITE_P(Hosts, PauseTimelineCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimelineCase>& info) {
                             return std::string(info.param.name);
                         });

// Two streams with pauses of their own and of both, either lagging the
// other by up to 20 s: every host time lands at one file time whichever
// stream brings it, later times never earlier, and no stretch between the
// times placed is longer in the file than the longest pause kept.
TEST(PauseTimeline, OneMonotoneMappingForBothStreams) {
    std::mt19937_64 random(19);
    const int64_t steps[] = {40 * kMs, 40 * kMs, 40 * kMs, 3 * kS, 45 * kS, 60 * kS, 400 * kS, 3 * kHour};
    for (int run = 0; run < 50; ++run) {
        PauseTimeline timeline;
        timeline.Start(0);
        std::vector<std::pair<int64_t, int64_t>> placed;  // host time, file time
        int64_t video = 0, sound = 0;
        placed.emplace_back(0, timeline.Place(0));
        for (int i = 0; i < 400; ++i) {
            const bool pick_video = random() % 2 == 0;
            int64_t& time = pick_video ? video : sound;
            const int64_t other = pick_video ? sound : video;
            time = std::max(time + steps[random() % (sizeof steps / sizeof steps[0])], other - 20 * kS);
            placed.emplace_back(time, timeline.Place(time));
        }
        std::sort(placed.begin(), placed.end());
        for (size_t i = 1; i < placed.size(); ++i) {
            const auto& [t0, f0] = placed[i - 1];
            const auto& [t1, f1] = placed[i];
            if (t0 == t1) {
                EXPECT_EQ(f0, f1) << "run " << run << ": host time " << t0 << " placed twice differently";
            } else {
                EXPECT_LE(f0, f1) << "run " << run << ": host times " << t0 << " and " << t1 << " swapped";
                EXPECT_LE(f1 - f0, std::min(t1 - t0, PauseTimeline::kMaxPause))
                    << "run " << run << ": host times " << t0 << " and " << t1;
            }
        }
    }
}

}  // namespace
}  // namespace hx::media
