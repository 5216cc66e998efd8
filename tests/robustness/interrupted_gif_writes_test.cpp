// A GIF whose writing stops at any byte: the host killed inside a write or
// before it, or the disk full. A file-size limit stops the writes at the
// byte chosen: with SIGXFSZ left as it is, the write that would pass it
// kills the host there; with SIGXFSZ ignored, the write fails as on a full
// disk. For every byte of a short recording, giflib and ffmpeg must decode
// what is left, ending in the trailer, with every frame whose bytes were
// all written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders.h"
#include "forked_child.h"
#include "halvix.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr int kSide = 8;
constexpr int kFrames = 4;

void Reported(void* context, const char* path) { *static_cast<bool*>(context) = path != nullptr; }

// Records kFrames different frames in a child whose files may grow to limit
// bytes; its report is "file" or "null", as the callback said.
ChildOutcome RecordInChild(const std::string& path, rlim_t limit, bool ignoreSigxfsz) {
    return RunInChild(
        [&](int reportFd) {
            // The child is the test's own process: its signal and limits are its own.
            if (ignoreSigxfsz) ::signal(SIGXFSZ, SIG_IGN);
            rlimit fsize{};
            ::getrlimit(RLIMIT_FSIZE, &fsize);
            fsize.rlim_cur = limit;
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 3;
            bool completed = false;
            RecorderHandle r = HXCreateGIFRecorder(kSide, kSide, 0.1f, path.c_str(), Reported, &completed);
            std::vector<uint8_t> frame(kSide * kSide * 4, 255);
            for (int i = 0; i < kFrames; ++i) {
                for (size_t p = 0; p < frame.size(); p += 4) frame[p] = static_cast<uint8_t>((p / 4 + i) % 3 * 100);
                HXCommitFrame(r, frame.data(), 0);
            }
            HXFinishWriting(r);
            Report(reportFd, completed ? "file" : "null");
            return 0;
        },
        std::chrono::seconds(30));
}

// Where each frame's bytes end in a complete GIF (the offset just past its
// image data), read from the blocks themselves.
std::vector<size_t> FrameEnds(const std::string& gif) {
    std::vector<size_t> ends;
    auto byte = [&](size_t at) { return at < gif.size() ? static_cast<uint8_t>(gif[at]) : 0; };
    auto skipSubBlocks = [&](size_t at) {
        while (at < gif.size() && byte(at) != 0) at += 1 + byte(at);
        return at + 1;
    };
    size_t at = 13;  // header and screen descriptor
    if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
    while (at < gif.size()) {
        const uint8_t kind = byte(at);
        if (kind == 0x21) {
            at = skipSubBlocks(at + 2);
        } else if (kind == 0x2C) {
            const uint8_t flags = byte(at + 9);
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            at = skipSubBlocks(at + 1);  // after the LZW code size
            ends.push_back(at);
        } else {
            break;  // the trailer
        }
    }
    return ends;
}

TEST(InterruptedGifWrites, EveryFrameWrittenBeforeDecodesWhereverTheWritingStops) {
    test::ScratchDir dir;
    const std::string whole = dir.File("whole.gif");
    const ChildOutcome reference = RecordInChild(whole, RLIM_INFINITY, false);
    ASSERT_EQ(reference.report, "file") << reference.Describe();
    const std::string complete = test::ReadFile(whole);
    const std::vector<size_t> ends = FrameEnds(complete);
    ASSERT_EQ(ends.size(), static_cast<size_t>(kFrames));
    const test::GifInfo full = test::DecodeGif(whole);
    ASSERT_TRUE(full.ok) << full.error;

    const std::string path = dir.File("stopped.gif");
    for (const bool diskFull : {false, true}) {
        for (size_t limit = 0; limit <= complete.size(); ++limit) {
            SCOPED_TRACE(testing::Message() << (diskFull ? "disk full" : "killed") << " at byte " << limit << " of "
                                            << complete.size());
            std::remove(path.c_str());
            const ChildOutcome outcome = RecordInChild(path, limit, diskFull);
            const bool fits = limit >= complete.size();
            if (diskFull || fits) {
                ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.Describe();
                EXPECT_EQ(outcome.report, fits ? "file" : "null");
            } else {
                ASSERT_EQ(outcome.signal, SIGXFSZ) << outcome.Describe();
            }

            // A frame is written once its bytes and a trailer after them are.
            size_t written = 0;
            while (written < ends.size() && ends[written] + 1 <= limit) ++written;
            if (written == 0) continue;
            const std::string left = test::ReadFile(path);
            ASSERT_FALSE(left.empty());
            EXPECT_EQ(left.back(), '\x3b') << "the file ends like a finished one";
            if (diskFull) {
                EXPECT_EQ(left.size(), ends[written - 1] + 1) << "a failed write is cut off again";
            }
            const test::GifInfo gif = test::DecodeGif(path);
            ASSERT_TRUE(gif.ok) << "giflib: " << gif.error;
            ASSERT_EQ(gif.frames.size(), written);
            for (size_t i = 0; i < written; ++i) EXPECT_EQ(gif.frames[i].rgb, full.frames[i].rgb) << "frame " << i;
            // ffmpeg, slower to start, at the first bytes of each frame,
            // at its middle and at its last bytes.
            const size_t begin = ends[written - 1] + 1;
            const size_t end = written < ends.size() ? ends[written] + 1 : complete.size() + 1;
            if (limit > begin + 1 && limit + 2 < end && limit != (begin + end) / 2) continue;
            std::vector<uint8_t> rgb;
            int decoded = 0;
            ASSERT_TRUE(test::DecodeToRgb(path, &rgb, &decoded, kSide, kSide)) << "ffmpeg";
            EXPECT_EQ(decoded, static_cast<int>(written)) << "ffmpeg";
        }
    }
}

}  // namespace
}  // namespace hx::robust
