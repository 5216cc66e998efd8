// While recording, the file is fragmented (a host that dies leaves what it
// wrote); once the callback has the path, it must be a regular MP4, read by
// our own box walker: one movie box with complete sample tables for every
// track and no fragment left at the top level, holding the very samples the
// fragments held (same bytes, times, composition offsets and sync points),
// the sample descriptions and edit lists kept, every chunk inside its media
// data, and decoding to the committed pictures in order at their times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoders.h"
#include "mp4_file.h"
#include "mp4_samples.h"
#include "probe.h"
#include "regular_mp4_checks.h"
#include "stamped_frames.h"
#include "stamped_recording.h"
#include "sync_point_checks.h"
#include "test_files.h"

namespace hx::test {
namespace {

struct RegularCase {
    const char* name;
    Codec codec;
    int sampleRate;  // 0: video only
};

void PrintTo(const RegularCase& c, std::ostream* os) { *os << c.name; }

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

// The first way the finished track's samples differ from those the
// fragments held while recording; empty when they agree.
std::string FirstDifference(const Mp4File& during, const std::vector<FragmentSample>& fragmented,
                            const Mp4File& finished, const std::vector<Sample>& table) {
    size_t compared = 0;
    for (size_t i = 0; i < fragmented.size(); ++i) {
        const FragmentSample& f = fragmented[i];
        if (!f.inFile) break;
        if (i >= table.size()) return "the finished track has only " + std::to_string(table.size()) + " samples";
        const Sample& t = table[i];
        const std::string at = "sample " + std::to_string(i + 1) + ": ";
        if (f.size != t.size) return at + "size " + std::to_string(t.size) + ", was " + std::to_string(f.size);
        if (f.decodeTime != t.decodeTime)
            return at + "decode time " + std::to_string(t.decodeTime) + ", was " + std::to_string(f.decodeTime);
        if (f.duration != t.duration)
            return at + "duration " + std::to_string(t.duration) + ", was " + std::to_string(f.duration);
        if (f.compositionOffset != t.compositionOffset)
            return at + "composition offset " + std::to_string(t.compositionOffset) + ", was " +
                   std::to_string(f.compositionOffset);
        if (f.sync != t.sync) return at + (t.sync ? "now a sync sample" : "no longer a sync sample");
        if (t.offset + t.size > finished.bytes.size() ||
            !std::equal(during.bytes.begin() + static_cast<long>(f.offset),
                        during.bytes.begin() + static_cast<long>(f.offset + f.size),
                        finished.bytes.begin() + static_cast<long>(t.offset)))
            return at + "its bytes differ";
        ++compared;
    }
    if (compared == 0) return "no fragment sample to compare";
    return "";
}

class RegularMp4 : public ::testing::TestWithParam<RegularCase> {};

TEST_P(RegularMp4, FragmentedWhileRecordingRegularOnceFinished) {
    const RegularCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("regular.mp4");
    RecordingPlan plan;
    plan.codec = c.codec;
    plan.sampleRate = c.sampleRate;
    plan.frames = 150;
    FileBytes copy;
    ASSERT_TRUE(RecordStamped(plan, path, &copy).hadPath) << "the recording failed";
    const Mp4File during = ParseMp4File(copy, "while recording");

    // While recording: a movie box that announces fragments, and fragments.
    ASSERT_TRUE(during.hasMovie()) << "no moov while recording";
    EXPECT_TRUE(during.movie.hasExtends) << "the movie box written first does not announce fragments (mvex)";
    EXPECT_GE(during.fragments.count, 2) << "while recording, the file should be written in fragments";

    const Mp4File finished = ReadMp4File(path);
    const std::vector<std::string> problems = RegularMp4Problems(finished);
    EXPECT_TRUE(problems.empty()) << "the finished file is not a regular MP4:" << Lines(problems);
    const std::vector<std::string> sync = SyncPointProblems(finished);
    EXPECT_TRUE(sync.empty()) << "sync points that are not key frames:" << Lines(sync);
    ASSERT_TRUE(finished.hasMovie());

    ASSERT_EQ(finished.movie.tracks.size(), during.movie.tracks.size());
    for (const Track& before : during.movie.tracks) {
        SCOPED_TRACE("track " + std::to_string(before.id) + " " + before.handler);
        const Track* after = finished.movie.track(before.id);
        ASSERT_NE(after, nullptr) << "the finished file lost the track";
        EXPECT_EQ(after->sampleEntry, before.sampleEntry);
        // Every box of the sample description is kept (avcC or hvcC, colr,
        // ...); the finish may add some, such as the bit rate.
        for (const std::string& type : before.entryBoxes)
            EXPECT_NE(std::find(after->entryBoxes.begin(), after->entryBoxes.end(), type), after->entryBoxes.end())
                << "the sample description lost its " << type;
        EXPECT_EQ(after->timescale, before.timescale);
        // Edit lists are kept: the same media times, now with real durations.
        EXPECT_EQ(after->hasEditList, before.hasEditList);
        ASSERT_EQ(after->edits.size(), before.edits.size());
        for (size_t e = 0; e < after->edits.size(); ++e) {
            EXPECT_EQ(after->edits[e].mediaTime, before.edits[e].mediaTime) << "edit " << e;
            EXPECT_GT(after->edits[e].segmentDuration, 0u) << "edit " << e;
        }
        std::vector<std::string> tableProblems;
        const std::vector<Sample> table = TableSamples(*after, &tableProblems);
        auto fragmented = during.fragments.tracks.find(before.id);
        ASSERT_NE(fragmented, during.fragments.tracks.end()) << "no fragment of this track while recording";
        EXPECT_EQ(FirstDifference(during, fragmented->second, finished, table), "");
        // Composition offsets that the fragments needed must have a table.
        const bool reordered = std::any_of(fragmented->second.begin(), fragmented->second.end(),
                                           [](const FragmentSample& s) { return s.compositionOffset != 0; });
        if (reordered) {
            EXPECT_TRUE(after->tables.has("ctts")) << "B-frames without a ctts";
        }
        if (before.isVideo()) {
            EXPECT_EQ(table.size(), static_cast<size_t>(plan.frames));
        }
    }

    // ffmpeg decodes every committed picture, in order, each at its time.
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodeToRgb(path, &rgb));
    const std::vector<FrameEntry> times = FrameEntries(path, "v:0");
    const size_t frameBytes = static_cast<size_t>(plan.width) * plan.height * 3;
    ASSERT_EQ(rgb.size(), frameBytes * plan.frames);
    ASSERT_EQ(times.size(), static_cast<size_t>(plan.frames));
    int misplaced = 0;
    for (int i = 0; i < plan.frames; ++i) {
        const int stamp = ReadStamp(rgb.data() + frameBytes * i, plan.width, plan.height);
        const bool placed = stamp == i && std::fabs(times[i].time - static_cast<double>(i) / plan.fps) < 0.001;
        if (!placed && misplaced++ < 5)
            ADD_FAILURE() << "decoded picture " << i << " at " << times[i].time << " s shows frame " << stamp;
    }
    EXPECT_EQ(misplaced, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegularMp4,
                         ::testing::Values(RegularCase{"H264WithSound", Codec::H264, 48000},
                                           RegularCase{"H264VideoOnly", Codec::H264, 0},
                                           RegularCase{"HEVCWithSound", Codec::Hevc, 48000},
                                           RegularCase{"HEVCVideoOnly", Codec::Hevc, 0}),
                         [](const ::testing::TestParamInfo<RegularCase>& info) { return info.param.name; });

struct ContainerCase {
    const char* name;
    const char* file;
    const char* major;
    const char* compatible;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class FinishedContainer : public ::testing::TestWithParam<ContainerCase> {};

// The container the name chose keeps its kind once finished: a QuickTime
// movie its own brands; an MP4 the base ISO ones, as the fragments' (iso5,
// iso6) no longer describe it. Either decodes whole.
TEST_P(FinishedContainer, KeepsTheBrandsOfItsKind) {
    const ContainerCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(c.file);
    RecordingPlan plan;
    plan.frames = 30;
    ASSERT_TRUE(RecordStamped(plan, path).hadPath) << "the recording failed";
    const std::vector<std::string> problems = RegularMp4Problems(ReadMp4File(path));
    EXPECT_TRUE(problems.empty()) << "the finished file is not regular:" << Lines(problems);
    auto tags = FormatTags(path);
    EXPECT_EQ(tags["major_brand"], c.major);
    EXPECT_EQ(tags["compatible_brands"], c.compatible);
    std::vector<uint8_t> rgb;
    int frames = 0;
    ASSERT_TRUE(DecodeToRgb(path, &rgb, &frames, plan.width, plan.height));
    ASSERT_EQ(frames, plan.frames);
    const size_t frameBytes = static_cast<size_t>(plan.width) * plan.height * 3;
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(ReadStamp(rgb.data() + frameBytes * i, plan.width, plan.height), i) << "decoded picture " << i;
    EXPECT_EQ(StreamInfo(path, "a:0")["codec_name"], "aac");
}

INSTANTIATE_TEST_SUITE_P(Names, FinishedContainer,
                         ::testing::Values(ContainerCase{"Mov", "movie.mov", "qt  ", "qt  "},
                                           ContainerCase{"Mp4", "movie.mp4", "isom", "isomiso2mp41"},
                                           ContainerCase{"M4v", "movie.m4v", "isom", "isomiso2mp41"}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::test
