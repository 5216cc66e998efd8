// One file, one recording: while a recording of this process writes a file,
// a second recorder of any kind for it, by the same name or another (a hard
// link), reports NULL at once and leaves the file to the first, which
// records on and completes. Once the first has called back, the file is
// free again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "captured_stderr.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

struct Pair {
    Kind first;
    Kind second;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << KindName(p.first) << " then " << KindName(p.second); }

std::string PairName(const ::testing::TestParamInfo<Pair>& info) {
    return std::string(KindName(info.param.first)) + "Then" + KindName(info.param.second);
}

class OutputInUse : public ::testing::TestWithParam<Pair> {
public:
    static CreateArgs Args(Kind kind) {
        CreateArgs args;
        args.rate = kind == Kind::Gif ? 0.1f : 30.0f;
        args.sampleRate = 0;
        return args;
    }
    static void Commit(RecorderHandle r, int from, int count) {
        for (int i = from; i < from + count; ++i)
            HXCommitFrame(r, PatternFrame(64, 48, i).data(), i * 33333333LL);
    }
};

TEST_P(OutputInUse, SecondRecorderFailsAndTheFirstCompletes) {
    const Pair p = GetParam();
    test::ScratchDir dir;
    // GIFs go to any name: all of them share one an MP4 can have.
    const std::string path = dir.File("shared.mp4");
    const std::string alias = dir.File("alias.mp4");

    CallbackLog first;
    RecorderHandle a = Create(p.first, Args(p.first), path, CallbackLog::Callback, &first);
    ASSERT_NE(a, nullptr);
    Commit(a, 0, 5);
    ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);

    CapturedStderr captured(dir.File("stderr.txt"));
    CallbackLog second, third;
    RecorderHandle b = Create(p.second, Args(p.second), path, CallbackLog::Callback, &second);
    RecorderHandle c = Create(p.second, Args(p.second), alias, CallbackLog::Callback, &third);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    Commit(b, 0, 5);
    Commit(c, 0, 5);
    HXFinishWriting(b);
    HXFinishWriting(c);
    ASSERT_TRUE(second.WaitFor(1, std::chrono::seconds(30)));
    ASSERT_TRUE(third.WaitFor(1, std::chrono::seconds(30)));
    const std::string log = captured.Stop();
    EXPECT_FALSE(second.hadPath()) << "a second recording of the same name was taken";
    EXPECT_FALSE(third.hadPath()) << "a second recording through a hard link was taken";
    const std::string why = "the file is being written by another recording of this process";
    EXPECT_NE(log.find("'" + path + "': the file could not be created: " + why), std::string::npos) << log;
    EXPECT_NE(log.find("'" + alias + "': the file could not be created: " + why), std::string::npos) << log;

    Commit(a, 5, 5);
    HXFinishWriting(a);
    ASSERT_TRUE(first.WaitFor(1, std::chrono::seconds(60)));
    ASSERT_TRUE(first.hadPath());
    EXPECT_EQ(WhyIncomplete(p.first, path, 10, false), "");
    EXPECT_TRUE(DecodesCleanly(path));

    // Let go before the callback: a recording created from it takes the file.
    CallbackLog after;
    RecorderHandle d = Create(p.second, Args(p.second), path, CallbackLog::Callback, &after);
    ASSERT_NE(d, nullptr);
    Commit(d, 0, 4);
    HXFinishWriting(d);
    ASSERT_TRUE(after.WaitFor(1, std::chrono::seconds(60)));
    EXPECT_TRUE(after.hadPath());
    EXPECT_EQ(WhyIncomplete(p.second, path, 4, false), "");
}

INSTANTIATE_TEST_SUITE_P(
    EachKindAgainstEach, OutputInUse,
    ::testing::Values(Pair{Kind::Mp4, Kind::Mp4}, Pair{Kind::Mp4, Kind::Hevc}, Pair{Kind::Mp4, Kind::Gif},
                      Pair{Kind::Hevc, Kind::Mp4}, Pair{Kind::Hevc, Kind::Hevc}, Pair{Kind::Hevc, Kind::Gif},
                      Pair{Kind::Gif, Kind::Mp4}, Pair{Kind::Gif, Kind::Hevc}, Pair{Kind::Gif, Kind::Gif}),
    PairName);

// A FIFO is one output too: a second recording into it would interleave
// its bytes with the first's.
TEST(OutputInUseFifo, SecondRecorderFailsAndTheReaderGetsTheFirstWhole) {
    test::ScratchDir dir;
    const std::string fifo = dir.File("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CallbackLog first, second;
    RecorderHandle a = Create(Kind::Gif, OutputInUse::Args(Kind::Gif), fifo, CallbackLog::Callback, &first);
    ASSERT_NE(a, nullptr);
    // Read only once a writer has come: before, a read would find the end.
    ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    std::thread drain([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    });
    RecorderHandle b = Create(Kind::Mp4, OutputInUse::Args(Kind::Mp4), fifo, CallbackLog::Callback, &second);
    ASSERT_NE(b, nullptr);
    OutputInUse::Commit(a, 0, 4);
    OutputInUse::Commit(b, 0, 4);
    HXFinishWriting(b);
    HXFinishWriting(a);
    ASSERT_TRUE(first.WaitFor(1, std::chrono::seconds(30)));
    ASSERT_TRUE(second.WaitFor(1, std::chrono::seconds(30)));
    drain.join();
    ::close(reader);
    EXPECT_TRUE(first.hadPath());
    EXPECT_FALSE(second.hadPath());
    const std::string copy = dir.File("copy.gif");
    ASSERT_TRUE(test::WriteFile(copy, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    EXPECT_EQ(WhyIncomplete(Kind::Gif, copy, 4, false), "");
}

// A recorder refused at creation holds no file while the host still has it:
// another recording takes the path, and the refused one's finish leaves
// that recording's file alone.
TEST(RefusedRecorder, HoldsNoFile) {
    for (const Kind kind : {Kind::Mp4, Kind::Hevc}) {
        SCOPED_TRACE(KindName(kind));
        test::ScratchDir dir;
        const std::string path = dir.File("taken.mp4");
        CreateArgs wide;
        wide.width = 9000;
        wide.height = 16;
        wide.sampleRate = 0;
        CallbackLog refused, fine;
        RecorderHandle r = Create(kind, wide, path, CallbackLog::Callback, &refused);
        ASSERT_NE(r, nullptr);
        RecorderHandle f = Create(kind, OutputInUse::Args(kind), path, CallbackLog::Callback, &fine);
        ASSERT_NE(f, nullptr);
        OutputInUse::Commit(f, 0, 6);
        HXFinishWriting(f);
        ASSERT_TRUE(fine.WaitFor(1, std::chrono::seconds(60)));
        EXPECT_TRUE(fine.hadPath());
        HXFinishWriting(r);
        ASSERT_TRUE(refused.WaitFor(1, std::chrono::seconds(30)));
        EXPECT_FALSE(refused.hadPath());
        EXPECT_EQ(WhyIncomplete(kind, path, 6, false), "");
    }
}

}  // namespace
}  // namespace hx::robust
