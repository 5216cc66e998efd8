// A recording refused before it starts (a size its format cannot hold, a
// GIF finished without a frame) reports NULL and leaves the file at its
// path exactly as it was; where there was none, it leaves none. One that
// starts replaces the old file whole, however long that was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

struct Refusal {
    const char* name;
    Kind kind;
    int width;
    int height;
    int frames;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"Mp4TooWide", Kind::Mp4, 9000, 16, 3},
    {"HevcTooWide", Kind::Hevc, 9000, 16, 3},
    {"GifTooWide", Kind::Gif, 70000, 10, 3},
    {"GifWithoutFrames", Kind::Gif, 40, 30, 0},
};

std::vector<uint8_t> OldContents() {
    std::vector<uint8_t> bytes(50000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return bytes;
}

// Records as the case says and returns whether the callback had a path.
bool Record(const Refusal& r, const std::string& path) {
    CreateArgs args;
    args.width = r.width;
    args.height = r.height;
    args.rate = r.kind == Kind::Gif ? 0.1f : 30.0f;
    args.sampleRate = 0;
    CallbackLog log;
    RecorderHandle recorder = Create(r.kind, args, path, CallbackLog::Callback, &log);
    EXPECT_NE(recorder, nullptr);
    std::vector<uint8_t> frame = PatternFrame(r.width, r.height, 0);
    for (int i = 0; i < r.frames; ++i) {
        if (!frame.empty()) frame[0] = static_cast<uint8_t>(i);  // each different: a GIF shows a repeated picture by lengthening the frame before
        HXCommitFrame(recorder, frame.data(), i * 33333333LL);
    }
    HXFinishWriting(recorder);
    EXPECT_TRUE(log.WaitFor(1, std::chrono::seconds(30)));
    return log.hadPath();
}

class RefusedRecording : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedRecording, LeavesTheFileAsItWas) {
    const Refusal& r = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("kept") + Extension(r.kind));
    const std::vector<uint8_t> old = OldContents();
    ASSERT_TRUE(test::WriteFile(path, old));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    EXPECT_FALSE(Record(r, path));

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0) << "the file is gone";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    const std::string now = test::ReadFile(path);
    EXPECT_EQ(now.size(), old.size());
    EXPECT_TRUE(now == std::string(old.begin(), old.end())) << "the old contents changed";
}

TEST_P(RefusedRecording, LeavesNoFileWhereThereWasNone) {
    const Refusal& r = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("new") + Extension(r.kind));
    EXPECT_FALSE(Record(r, path));
    EXPECT_FALSE(test::FileExists(path)) << "a refused recording left " << test::ReadFile(path).size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRecording, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The old file is emptied when the recording starts: nothing of a longer
// one is left after the new file's end.
TEST(StartedRecording, ReplacesALongerFileWhole) {
    for (Kind kind : {Kind::Mp4, Kind::Gif}) {
        SCOPED_TRACE(KindName(kind));
        test::ScratchDir dir;
        const std::string path = dir.File(std::string("replaced") + Extension(kind));
        ASSERT_TRUE(test::WriteFile(path, std::vector<uint8_t>(4 << 20, 0xA5)));
        const Refusal fits{"fits", kind, 64, 48, 5};
        ASSERT_TRUE(Record(fits, path));
        EXPECT_LT(test::ReadFile(path).size(), size_t{1} << 20);
        EXPECT_EQ(WhyIncomplete(kind, path, 5, false), "");
        EXPECT_TRUE(DecodesCleanly(path));
    }
}

}  // namespace
}  // namespace hx::robust
