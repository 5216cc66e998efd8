// The length a fragmented file declares while it is written: the bytes of a
// recording handed over in pieces of any size (a byte at a time, a box
// header split across two writes, many fragments in one write), and after
// every piece the movie box declares what the fragments completed so far
// hold, never more: each media header its track's samples, each track
// header and the movie header the same in the movie's milliseconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "media_test_support.h"
#include "mp4/declared_length.h"
#include "mp4_file.h"

namespace hx::media::test {
namespace {

using hx::test::FileBytes;

struct Declared {
    uint64_t movie = 0;
    std::vector<uint64_t> tracks, media;  // tkhd, mdhd, in track order
};

Declared DeclaredBy(const hx::test::Mp4File& f) {
    Declared d;
    d.movie = f.movie.duration;
    for (const auto& t : f.movie.tracks) {
        d.tracks.push_back(t.trackDuration);
        d.media.push_back(t.mediaDuration);
    }
    return d;
}

// What the file's first bytes hold, up to the end of a fragment's media
// data: each track's samples, end to end.
Declared HeldBy(const FileBytes& prefix) {
    const hx::test::Mp4File f = hx::test::ParseMp4File(prefix);
    Declared d;
    for (const auto& t : f.movie.tracks) {
        const auto samples = f.samples(t.id);
        const uint64_t end =
            samples.empty() ? 0 : static_cast<uint64_t>(samples.back().decodeTime) + samples.back().duration;
        const uint64_t presented = end * f.movie.timescale / t.timescale;
        d.media.push_back(end);
        d.tracks.push_back(presented);
        d.movie = std::max(d.movie, presented);
    }
    return d;
}

FileBytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), {});
}

class PiecesOfTheFile : public ::testing::TestWithParam<size_t> {};

TEST_P(PiecesOfTheFile, DeclareWhatTheCompletedFragmentsHold) {
    const std::string source = FragmentedFile("source.mp4");
    ASSERT_FALSE(source.empty());
    const FileBytes bytes = ReadAll(source);
    const hx::test::Mp4File whole = hx::test::ParseMp4File(bytes);
    ASSERT_GT(whole.count("moof"), 3);
    // Where each fragment's media data ends, and what the file holds there.
    std::vector<uint64_t> ends;
    for (const auto& b : whole.top.boxes)
        if (b.type == "mdat") ends.push_back(b.end());
    std::vector<Declared> held;
    for (uint64_t end : ends) held.push_back(HeldBy(FileBytes(bytes.begin(), bytes.begin() + static_cast<long>(end))));
    ASSERT_GT(held.back().movie, 2000u) << "most of three seconds went out";

    const std::string copy = TempPath("copy.mp4");
    const int fd = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    mp4::DeclaredLength declared(fd);
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    std::uniform_int_distribution<size_t> piece(1, GetParam());
    // Checked where a fragment was just completed, and at some forty
    // pieces besides.
    const size_t pieces = bytes.size() * 2 / (GetParam() + 1) + 1;
    const size_t sampling = std::max<size_t>(1, pieces / 40);
    int checked = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(piece(random), bytes.size() - at);
        ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
        declared.Written(bytes.data() + at, n);
        at += n;
        const auto done = std::upper_bound(ends.begin(), ends.end(), at);
        const bool completed = done != ends.begin() && *(done - 1) > at - n;
        if (done == ends.begin() || (!completed && random() % sampling != 0)) continue;
        const hx::test::Mp4File now = hx::test::ParseMp4File(ReadAll(copy));
        const Declared& expected = held[static_cast<size_t>(done - ends.begin() - 1)];
        const Declared got = DeclaredBy(now);
        SCOPED_TRACE("after " + std::to_string(at) + " bytes of " + std::to_string(bytes.size()));
        EXPECT_EQ(got.movie, expected.movie);
        EXPECT_EQ(got.tracks, expected.tracks);
        EXPECT_EQ(got.media, expected.media);
        ++checked;
    }
    ::close(fd);
    EXPECT_GT(checked, 0);
    const Declared last = DeclaredBy(hx::test::ParseMp4File(ReadAll(copy)));
    EXPECT_EQ(last.movie, held.back().movie);
    EXPECT_EQ(last.media, held.back().media);
}

// The largest piece: a byte at a time, pieces that split box headers, and
// pieces that hold several fragments.
INSTANTIATE_TEST_SUITE_P(Sizes, PiecesOfTheFile, ::testing::Values(1, 13, 4096, 200000),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return "UpTo" + std::to_string(info.param) + "Bytes";
                         });

}  // namespace
}  // namespace hx::media::test
