// The finish that turns the fragmented file into a regular one: every state
// it passes through plays the same pictures and sound, offsets past 4 GiB
// are written as such, and a disk that fills during it leaves the
// fragmented file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "damaged_fragments.h"
#include "fragment_retiming.h"
#include "interrupted_writes.h"
#include "media_test_support.h"
#include "mp4/regular_mp4.h"
#include "mp4_file.h"

namespace hx::media::test {
namespace {

// What ffmpeg decodes: a digest of every picture and block of sound.
std::string Decoded(const std::string& path) {
    std::string text;
    RunCommand(std::string(HALVIX_FFMPEG) + " -v error -nostdin -i '" + path + "' -f framemd5 - 2>&1", &text);
    return text;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// The finish, cut short after most_writes writes as a death would cut it.
int Regularize(const std::string& path, size_t most_writes = static_cast<size_t>(-1)) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return errno;
    int err;
    {
        WritesStoppingAfter stop(most_writes);
        err = mp4::MakeRegular(fd);
    }
    ::close(fd);
    return err;
}

struct TopBox {
    std::string type;
    uint64_t offset, size;
};

std::vector<TopBox> TopLevel(const std::vector<uint8_t>& b) {
    std::vector<TopBox> boxes;
    auto u32 = [&](uint64_t at) {
        return uint64_t{b[at]} << 24 | uint64_t{b[at + 1]} << 16 | uint64_t{b[at + 2]} << 8 | b[at + 3];
    };
    for (uint64_t at = 0; at + 8 <= b.size();) {
        uint64_t size = u32(at);
        if (size == 1 && at + 16 <= b.size()) size = u32(at + 8) << 32 | u32(at + 12);
        boxes.push_back({std::string(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8),
                         at, size});
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

size_t CountOf(const std::vector<TopBox>& boxes, const std::string& type) {
    return static_cast<size_t>(
        std::count_if(boxes.begin(), boxes.end(), [&](const TopBox& b) { return b.type == type; }));
}

// The top level of a finished file: no fragment left, and one movie box,
// the last.
void ExpectFinished(const std::vector<uint8_t>& file) {
    const auto top = TopLevel(file);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(CountOf(top, "moof"), 0u);
    EXPECT_EQ(CountOf(top, "moov"), 1u);
    EXPECT_EQ(top.back().type, "moov");
}

// What file(1) takes the file for.
std::string FileKind(const std::string& path) {
    std::string kind;
    RunCommand("file -b '" + path + "' 2>&1", &kind);
    return kind;
}

// Whether mkvmerge (mkvtoolnix) knows the file for an MP4; true where it is
// not installed.
bool MkvmergeTakesForMp4(const std::string& path, std::string* said) {
    if (RunCommand("mkvmerge --version >/dev/null 2>&1", said) != 0) return true;
    RunCommand("mkvmerge --identify '" + path + "' 2>&1", said);
    return said->find("container: QuickTime/MP4") != std::string::npos;
}

// A host killed after any number of the finish's writes leaves a file that
// plays exactly as the fragmented one did, and that starts with its file
// type, as tools that tell files by their first box need; the last write
// makes it regular.
TEST(RegularFinish, EveryStepPlaysTheSame) {
    const std::string path = FragmentedFile("steps.mp4");
    const std::vector<uint8_t> original = ReadAll(path);
    const std::string expected = Decoded(path);
    ASSERT_GT(CountOf(TopLevel(original), "moof"), 2u);
    ASSERT_NE(expected.find("0,"), std::string::npos) << expected;
    for (size_t writes = 0;; ++writes) {
        ASSERT_LT(writes, 100u) << "the finish never ends";
        const std::string copy = TempPath("step" + std::to_string(writes) + ".mp4");
        WriteAll(copy, original);
        const int err = Regularize(copy, writes);
        EXPECT_EQ(Decoded(copy), expected) << "after " << writes << " writes";
        EXPECT_EQ(TopLevel(ReadAll(copy)).front().type, "ftyp") << "after " << writes << " writes";
        EXPECT_NE(FileKind(copy).find("ISO Media"), std::string::npos)
            << "after " << writes << " writes, file(1) says: " << FileKind(copy);
        std::string said;
        EXPECT_TRUE(MkvmergeTakesForMp4(copy, &said)) << "after " << writes << " writes, mkvmerge says: " << said;
        if (err == 0) {
            const auto top = TopLevel(ReadAll(copy));
            EXPECT_EQ(top.front().type, "ftyp");
            EXPECT_EQ(top.back().type, "moov");
            EXPECT_EQ(CountOf(top, "moov"), 1u);
            EXPECT_EQ(CountOf(top, "moof"), 0u);
            EXPECT_EQ(CountOf(top, "mdat"), CountOf(TopLevel(original), "mdat"));
            EXPECT_GE(writes, 4u) << "each of the four steps was cut short before it finished";
            break;
        }
        ASSERT_EQ(err, ECANCELED) << "after " << writes << " writes";
    }
}

// Media data past 4 GiB (a hole in a sparse file puts it there) is found
// through 64-bit chunk offsets.
TEST(RegularFinish, OffsetsPastFourGigabytes) {
    const std::string path = FragmentedFile("small.mp4");
    const std::vector<uint8_t> original = ReadAll(path);
    const std::string expected = Decoded(path);
    const auto top = TopLevel(original);
    const auto first_fragment =
        std::find_if(top.begin(), top.end(), [](const TopBox& b) { return b.type == "moof"; });
    ASSERT_NE(first_fragment, top.end());
    const uint64_t hole = (uint64_t{4} << 30) + (1u << 20);

    const std::string big = TempPath("big.mp4");
    const int fd = ::open(big.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const size_t before = static_cast<size_t>(first_fragment->offset);
    ASSERT_EQ(::pwrite(fd, original.data(), before, 0), static_cast<ssize_t>(before));
    const uint64_t free_size = 16 + hole;
    uint8_t header[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<uint8_t>(free_size >> (56 - 8 * i));
    ASSERT_EQ(::pwrite(fd, header, 16, static_cast<off_t>(before)), 16);
    const size_t rest = original.size() - before;
    if (::pwrite(fd, original.data() + before, rest, static_cast<off_t>(before + free_size)) !=
        static_cast<ssize_t>(rest)) {
        ::close(fd);
        ::unlink(big.c_str());
        GTEST_SKIP() << "no room for a sparse file of 4 GiB here";
    }
    const off_t moved_size = ::lseek(fd, 0, SEEK_END);
    EXPECT_EQ(mp4::MakeRegular(fd), 0);
    // The index is the tail: both tracks' chunks need 64-bit offsets.
    std::vector<uint8_t> tail(4096);
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), moved_size);
    ::close(fd);
    ASSERT_GT(got, 0);
    const std::string index(tail.begin(), tail.begin() + got);
    size_t co64 = 0;
    for (size_t at = index.find("co64"); at != std::string::npos; at = index.find("co64", at + 1)) ++co64;
    EXPECT_EQ(co64, 2u);
    EXPECT_EQ(index.find("stco"), std::string::npos);
    EXPECT_EQ(Decoded(big), expected);
    ::unlink(big.c_str());
}

// A disk that fills while the index is written: the fragmented file stays
// exactly as it was, and the failure is reported.
TEST(RegularFinish, DiskFullLeavesTheFragmentedFile) {
    const std::string path = FragmentedFile("full.mp4");
    const std::vector<uint8_t> original = ReadAll(path);
    const std::string expected = Decoded(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a few bytes of the index only.
        const rlim_t limit = original.size() + 64;
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::signal(SIGXFSZ, SIG_IGN);
        ::_exit(Regularize(path) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the finish did not report the full disk";
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_EQ(Decoded(path), expected);
}

// Files whose outermost boxes the finish cannot lay its index after as they
// are: one whose last box runs to the end of the file (size 0) is refused
// untouched, as the index appended would fall inside that box; one that
// starts with its movie box, without a file type box, is finished with
// free space in its place.
TEST(RegularFinish, OutermostBoxesItCannotBuildOn) {
    const std::string path = FragmentedFile("outermost.mp4");
    const std::vector<uint8_t> original = ReadAll(path);
    const auto top = TopLevel(original);
    ASSERT_EQ(top.front().type, "ftyp");
    ASSERT_EQ(top.back().type, "mdat");
    {
        std::vector<uint8_t> to_end = original;
        std::fill_n(to_end.begin() + static_cast<long>(top.back().offset), 4, 0);
        const std::string copy = TempPath("to-end.mp4");
        WriteAll(copy, to_end);
        EXPECT_EQ(Regularize(copy), EINVAL);
        EXPECT_TRUE(ReadAll(copy) == to_end) << "the refused file was changed";
    }
    {
        // The fragments' data offsets count from their own headers, so the
        // file reads the same without its first box.
        const std::vector<uint8_t> headless(original.begin() + static_cast<long>(top.front().size), original.end());
        const std::string copy = TempPath("headless.mp4");
        WriteAll(copy, headless);
        const std::string expected = Decoded(copy);
        ASSERT_NE(expected.find("0,"), std::string::npos) << expected;
        ASSERT_EQ(Regularize(copy), 0);
        const std::vector<uint8_t> finished = ReadAll(copy);
        EXPECT_EQ(TopLevel(finished).front().type, "free");
        ExpectFinished(finished);
        EXPECT_EQ(Decoded(copy), expected);
    }
}

// Runs the finish in a child process, so that one which does not end fails
// the test instead of hanging it: its result, or -1 when it was still at
// work after the limit.
int RegularizeWithin(const std::string& path, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) ::_exit(Regularize(path));
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

struct DefaultRun {
    const char* name;
    uint32_t count;  // 0: one more than the file has bytes
    int result;
};

void PrintTo(const DefaultRun& r, std::ostream* os) { *os << r.name; }

class RunOfDefaults : public ::testing::TestWithParam<DefaultRun> {};

// A run of samples that takes every field from the defaults, each of no
// bytes: the finish takes as many as the file could hold and refuses a run
// that claims more, at once (four billion of them used to keep it busy for
// good), leaving the file as it was.
TEST_P(RunOfDefaults, FinishTakesOnlyWhatTheFileCanHold) {
    const DefaultRun& c = GetParam();
    const std::string path = FragmentedFile(std::string("defaults-") + c.name + ".mp4");
    hx::test::FileBytes bytes = ReadAll(path);
    const uint32_t count = c.count ? c.count : static_cast<uint32_t>(bytes.size() + 1);
    ASSERT_TRUE(hx::test::MakeRunOfEmptyDefaults(&bytes, count));
    WriteAll(path, bytes);
    EXPECT_EQ(RegularizeWithin(path, std::chrono::seconds(20)), c.result);
    const std::vector<uint8_t> after = ReadAll(path);
    if (c.result != 0) {
        EXPECT_TRUE(after == bytes) << "the refused file was changed";
    } else {
        ExpectFinished(after);
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, RunOfDefaults,
                         ::testing::Values(DefaultRun{"AFew", 16, 0}, DefaultRun{"MoreThanTheFileHasBytes", 0, EINVAL},
                                           DefaultRun{"FourBillion", 0xFFFFFFFFu, EINVAL}),
                         [](const ::testing::TestParamInfo<DefaultRun>& info) { return info.param.name; });

// Decode times at the ends of their range, as a damaged file can give them,
// in the first fragment or a later one: the finish ends at once with a
// regular file or refuses the file untouched, and none of its sums
// overflows (the sanitizers' build of this test checks that).
TEST(RegularFinish, DecodeTimesAtTheEndsOfTheirRange) {
    const std::string path = FragmentedFile("far-times.mp4");
    const hx::test::FileBytes original = ReadAll(path);
    const hx::test::Mp4File parsed = hx::test::ParseMp4File(original);
    const hx::test::Track* video = parsed.movie.video();
    ASSERT_NE(video, nullptr);
    const uint64_t half = uint64_t{1} << 63;
    const struct {
        size_t fragment;
        uint64_t time;
    } cases[] = {{0, half - 1000}, {0, half + 1000}, {0, ~uint64_t{0} - 1000},
                 {1, half - 1000}, {1, ~uint64_t{0} - 1000}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("fragment " + std::to_string(c.fragment) + " at " + std::to_string(c.time));
        hx::test::FileBytes bytes = original;
        ASSERT_TRUE(hx::test::SetFragmentDecodeTime(&bytes, video->id, c.fragment, c.time));
        const std::string copy = TempPath("far-time.mp4");
        WriteAll(copy, bytes);
        const int err = RegularizeWithin(copy, std::chrono::seconds(20));
        const std::vector<uint8_t> after = ReadAll(copy);
        if (err == 0) {
            ExpectFinished(after);
        } else {
            EXPECT_EQ(err, EINVAL);
            EXPECT_TRUE(after == bytes) << "the refused file was changed";
        }
    }
}

// What a player shows, as ffprobe reads it: every packet that is not
// marked to be discarded and starts at or after the movie's start, by
// stream in decoding order, with its presentation time and content.
struct Shown {
    double time;
    std::string content;
};
std::map<std::string, std::vector<Shown>> PresentedPackets(const std::string& path) {
    std::string text;
    RunCommand(std::string(HALVIX_FFPROBE) + " -v error -show_entries packet=stream_index,pts_time,flags,data_hash" +
                   " -show_data_hash md5 -of compact=p=0 '" + path + "'",
               &text);
    std::map<std::string, std::vector<Shown>> shown;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            const size_t eq = part.find('=');
            if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
        }
        const double time = std::strtod(fields["pts_time"].c_str(), nullptr);
        if (fields["flags"].find('D') == std::string::npos && time >= 0)
            shown[fields["stream_index"]].push_back(Shown{time, fields["data_hash"]});
    }
    return shown;
}

struct Retiming {
    const char* name;
    double decoded_late;  // seconds added to the video's decode times
    double shown_from;    // where its edit starts showing media, seconds
};

void PrintTo(const Retiming& r, std::ostream* os) { *os << r.name; }

class RetimedFragments : public ::testing::TestWithParam<Retiming> {};

// Fragments whose decode times start late, with an edit that starts showing
// before, at or after their first sample: the finished file shows the same
// pictures and sound at the same times as the fragmented one did.
TEST_P(RetimedFragments, FinishShowsWhatTheEditListShowed) {
    const Retiming& c = GetParam();
    const std::string path = FragmentedFile(std::string("retimed-") + c.name + ".mp4");
    hx::test::FileBytes bytes = ReadAll(path);
    const hx::test::Mp4File parsed = hx::test::ParseMp4File(bytes);
    const hx::test::Track* video = parsed.movie.video();
    ASSERT_NE(video, nullptr);
    const double scale = video->timescale;
    ASSERT_TRUE(hx::test::RetimeFragmentedTrack(&bytes, video->id, static_cast<uint64_t>(c.decoded_late * scale),
                                                static_cast<int64_t>(c.shown_from * scale)));
    WriteAll(path, bytes);
    const auto before = PresentedPackets(path);
    ASSERT_EQ(before.size(), 2u);
    // An unfinished writer leaves what had reached the file when it was let
    // go (most of the 90 pictures, fewer on a loaded machine): enough to
    // show a second of them either way.
    ASSERT_GT(before.at("0").size(), 30u);
    ASSERT_EQ(Regularize(path), 0);
    const auto after = PresentedPackets(path);
    ASSERT_EQ(after.size(), before.size());
    // Edits are counted in the movie's timescale.
    const double tick = 1.0 / parsed.movie.timescale;
    for (const auto& [stream, shown] : before) {
        const std::vector<Shown>& now = after.at(stream);
        ASSERT_EQ(now.size(), shown.size()) << "stream " << stream;
        for (size_t i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(now[i].content, shown[i].content) << "stream " << stream << ", packet " << i;
            ASSERT_NEAR(now[i].time, shown[i].time, tick + 1e-6) << "stream " << stream << ", packet " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, RetimedFragments,
                         ::testing::Values(Retiming{"LateWithEditInsideTheSamples", 1.0, 1.1},
                                           Retiming{"LateWithEditBeforeTheFirstSample", 1.0, 0.5},
                                           Retiming{"LateWithEditFromZero", 1.0, 0.0},
                                           Retiming{"OnTimeWithEditInsideTheSamples", 0.0, 0.1}),
                         [](const ::testing::TestParamInfo<Retiming>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::media::test
