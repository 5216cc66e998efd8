// While recording, the fragments' own index calls only key frames sync
// points: the sync flag of every fragment sample (from trun, tfhd or trex)
// is set exactly for the samples whose coded data is an IDR (H.264) or IRAP
// (HEVC) picture. Once finished, no index of the file (sync sample table,
// fragment flags, random access index) names any other picture. Fragments
// cut every half second start at pictures that are not key frames, so an
// index that takes each fragment's first sample for a sync point is caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4_file.h"
#include "stamped_recording.h"
#include "sync_point_checks.h"
#include "test_files.h"

namespace hx::test {
namespace {

struct SyncCase {
    const char* name;
    Codec codec;
    int keyframeInterval;  // seconds; 0 for the encoder's default
    int seconds;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class FragmentSyncPoints : public ::testing::TestWithParam<SyncCase> {};

TEST_P(FragmentSyncPoints, OnlyKeyFramesAreSyncPoints) {
    const SyncCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("sync.mp4");
    RecordingPlan plan;
    plan.codec = c.codec;
    plan.keyframeInterval = c.keyframeInterval;
    plan.frames = c.seconds * plan.fps;
    FileBytes copy;
    ASSERT_TRUE(RecordStamped(plan, path, &copy).hadPath);
    const Mp4File during = ParseMp4File(copy, "while recording");

    const SyncPointCount flags = CountSyncPoints(during).fragments;
    ASSERT_GE(during.fragments.count, 2 * c.seconds - 2) << "fragments of about half a second while recording";
    EXPECT_EQ(flags.unreadable, 0);
    EXPECT_GT(flags.keyFrames, 0);
    EXPECT_EQ(flags.notKey, 0) << "while recording, " << flags.notKey << " of " << flags.points
                               << " sync-flagged fragment samples are not key frames (first: " << flags.firstNotKey
                               << ")";
    EXPECT_EQ(flags.keyNotPoints, 0) << "while recording, " << flags.keyNotPoints << " of " << flags.keyFrames
                                     << " key frames are not flagged sync";

    const Mp4File finished = ReadMp4File(path);
    std::string problems;
    for (const std::string& p : SyncPointProblems(finished)) problems += "\n  " + p;
    EXPECT_EQ(problems, "") << "in the finished file";
}

INSTANTIATE_TEST_SUITE_P(KeyFrameIntervals, FragmentSyncPoints,
                         ::testing::Values(SyncCase{"H264EveryTwoSecondsOneMinute", Codec::H264, 2, 60},
                                           SyncCase{"H264EncoderDefaultOneMinute", Codec::H264, 0, 60},
                                           SyncCase{"HEVCEveryTwoSeconds", Codec::Hevc, 2, 20}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::test
