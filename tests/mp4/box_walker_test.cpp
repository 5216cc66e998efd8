// Our box walker and the checks built on it, held against a file whose
// structure we did not write: ffmpeg's own remux of a recording into a
// regular MP4 must pass every check and hold the recording's samples, and
// copies of it damaged in known ways must fail the check that names the
// damage, without the walker reading outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mp4_file.h"
#include "regular_mp4_checks.h"
#include "stamped_recording.h"
#include "sync_point_checks.h"
#include "test_files.h"

namespace hx::test {
namespace {

// A recording and its ffmpeg remux are made once for the suite, and both tests parse them from
// disk. One test matches the two files sample by sample. The other takes a fresh in-memory copy of
// the remux for each kind of damage, so none carries over to the next, then parses the copy and
// searches the reported problems for the expected words. Offsets to overwrite come from the parse
// of the undamaged remux, which holds because the copies start out byte for byte the same.
bool Mentions(const std::vector<std::string>& lines, const std::string& what) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

// MP4 integers are big-endian, so the shifts run 24, 16, 8, 0 and the value 3 is stored as 0, 0,
// 0, 3. The index is unchecked: four bytes must exist from the given position.
void PutU32(FileBytes* bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A table box of the video track of a file with one moov.
Box VideoTable(const Mp4File& f, const std::string& type) {
    const Box* moov = FindBox(f.top.boxes, "moov");
    const std::vector<Box> traks = FindBoxes(ChildBoxes(f.bytes, *moov).boxes, "trak");
    // Pairs the nth trak box with the nth parsed track, so it relies on the parser keeping tracks
    // in file order.
    for (size_t i = 0; i < traks.size() && i < f.movie.tracks.size(); ++i)
        if (f.movie.tracks[i].isVideo())
            if (std::optional<Box> box = FindPath(f.bytes, traks[i], "mdia/minf/stbl/" + type)) return *box;
    // Records a failure without ending the test, since a fatal assertion cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "no " << type << " in the video track";
    return {};
}

class BoxWalker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        RecordingPlan plan;
        plan.frames = 150;
        // 150 frames over 5 s with this interval put key frames at 0, 2 and 4 s, the three that
        // the tests count on.
        plan.keyframeInterval = 2;
        recorded_ = dir_->File("recorded.mp4");
        remuxed_ = dir_->File("remuxed.mp4");
        ASSERT_TRUE(RecordStamped(plan, recorded_).hadPath);
        // Stream copy leaves the coded data untouched, which is what lets samples be compared byte
        // for byte.
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + recorded_ + "' -map 0 -c copy '" + remuxed_ + "'"), 0);
    }
    static void TearDownTestSuite() { delete dir_; }

    static ScratchDir* dir_;
    static std::string recorded_, remuxed_;
};
ScratchDir* BoxWalker::dir_ = nullptr;
std::string BoxWalker::recorded_, BoxWalker::remuxed_;

TEST_F(BoxWalker, ReadsFfmpegsRegularRemuxAsRegularWithTheRecordedSamples) {
    const Mp4File recorded = ReadMp4File(recorded_);
    const Mp4File remuxed = ReadMp4File(remuxed_);
    const std::vector<std::string> problems = RegularMp4Problems(remuxed);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
    const std::vector<std::string> sync = SyncPointProblems(remuxed);
    EXPECT_TRUE(sync.empty()) << Lines(sync);
    const SyncPointCount tables = CountSyncPoints(remuxed).tables;
    EXPECT_EQ(tables.points, 3) << "key frames every 2 s in 5 s";
    EXPECT_EQ(tables.unreadable, 0);

    const Track* before = recorded.movie.video();
    const Track* after = remuxed.movie.video();
    ASSERT_TRUE(before && after);
    const std::vector<Sample> a = recorded.samples(before->id), b = remuxed.samples(after->id);
    ASSERT_EQ(a.size(), 150u);
    // Equal counts are required first because the loop indexes both lists with the same i.
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size, b[i].size) << "sample " << i;
        ASSERT_EQ(a[i].sync, b[i].sync) << "sample " << i;
        // Offsets may differ between the containers, so the contents are compared. The earlier
        // size assertion keeps this from reading past the remuxed sample.
        ASSERT_TRUE(std::equal(recorded.bytes.begin() + static_cast<long>(a[i].offset),
                               recorded.bytes.begin() + static_cast<long>(a[i].offset + a[i].size),
                               remuxed.bytes.begin() + static_cast<long>(b[i].offset)))
            << "sample " << i;
    }
}

TEST_F(BoxWalker, NamesDamageItWasShown) {
    const Mp4File remuxed = ReadMp4File(remuxed_);
    // VideoTable dereferences the moov box without checking it.
    ASSERT_EQ(remuxed.moovCount, 1);
    {
        SCOPED_TRACE("a chunk offset past the end of the file");
        FileBytes bytes = remuxed.bytes;
        // Version and flags, then the entry count, take the first 8 payload bytes, so this
        // overwrites the first chunk's offset.
        PutU32(&bytes, VideoTable(remuxed, "stco").payload() + 8, static_cast<uint32_t>(bytes.size() + 100));
        const std::vector<std::string> problems = RegularMp4Problems(ParseMp4File(bytes));
        EXPECT_TRUE(Mentions(problems, "chunks start outside any mdat payload")) << Lines(problems);
    }
    {
        SCOPED_TRACE("the sync sample table names a picture after a key frame");
        FileBytes bytes = remuxed.bytes;
        // Sample numbers start at 1. Replacing the first entry, 1, with 2 yields both messages:
        // picture 2 is no key frame, and key frame 1 is no longer listed.
        PutU32(&bytes, VideoTable(remuxed, "stss").payload() + 8, 2);
        const std::vector<std::string> sync = SyncPointProblems(ParseMp4File(bytes));
        EXPECT_TRUE(Mentions(sync, "sync sample table: 1 of 3 sync points are not key frames")) << Lines(sync);
        EXPECT_TRUE(Mentions(sync, "1 of 3 key frames are not sync points")) << Lines(sync);
    }
    {
        SCOPED_TRACE("a sample count that the time table does not cover");
        FileBytes bytes = remuxed.bytes;
        const Box stts = VideoTable(remuxed, "stts");
        // Each entry is a sample count followed by a duration, so offset 8 is the first count.
        PutU32(&bytes, stts.payload() + 8, 1);  // first entry: one sample only
        const std::vector<std::string> problems = RegularMp4Problems(ParseMp4File(bytes));
        EXPECT_TRUE(Mentions(problems, "stts covers")) << Lines(problems);
    }
    {
        SCOPED_TRACE("cut off half way");
        FileBytes bytes(remuxed.bytes.begin(), remuxed.bytes.begin() + static_cast<long>(remuxed.bytes.size() / 2));
        const Mp4File cut = ParseMp4File(bytes);
        EXPECT_TRUE(Mentions(RegularMp4Problems(cut), "cut off"));
    }
    {
        SCOPED_TRACE("a box size smaller than its header");
        FileBytes bytes = remuxed.bytes;
        // A box begins with its 32-bit size, and the header alone takes 8 bytes. Sizes 0 and 1
        // have special meanings in the format, whereas 3 is simply invalid.
        PutU32(&bytes, remuxed.top.boxes.at(1).offset, 3);
        const Mp4File damaged = ParseMp4File(bytes);
        EXPECT_NE(damaged.top.damage.find("less than its header"), std::string::npos) << damaged.top.damage;
    }
}

}  // namespace
}  // namespace hx::test
