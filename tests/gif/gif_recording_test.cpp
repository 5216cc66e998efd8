// GIF recordings through the C API, read back with giflib and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include "decoders.h"
#include "pictures.h"
#include "halvix.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

using Picture = std::vector<uint8_t>;  // RGBA, top row first

std::vector<uint8_t> Rgb(const Picture& rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

// A red "F" on blue in 6x5: any flip or channel swap shows.
Picture LetterF() {
    const char* rows[] = {"......", ".####.", ".#....", ".###..", ".#...."};
    Picture p;
    for (const char* r : rows)
        for (int x = 0; x < 6; ++x)
            p.insert(p.end(), r[x] == '#' ? std::initializer_list<uint8_t>{220, 20, 30, 255}
                                          : std::initializer_list<uint8_t>{10, 40, 200, 255});
    return p;
}

// Records frames (given upright) and returns the one completion.
Completion Record(const std::string& path, int width, int height, float duration, const std::vector<Picture>& frames,
                  bool* calledBeforeReturn = nullptr) {
    RecordingWaiter waiter;
    RecorderHandle r = HXCreateGIFRecorder(width, height, duration, path.c_str(), RecordingWaiter::Callback, &waiter);
    EXPECT_NE(r, nullptr);
    int64_t t = 0;
    for (const Picture& f : frames) {
        Picture host = BottomUp(f, width, height);
        HXCommitFrame(r, host.data(), t);
        t += 40'000'000;
    }
    HXFinishWriting(r);
    if (calledBeforeReturn) *calledBeforeReturn = waiter.completions().size() == 1;
    EXPECT_TRUE(waiter.WaitFor(1, std::chrono::seconds(1)));
    auto all = waiter.completions();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Completion{} : all[0];
}

TEST(GifRecording, WritesLoopingFileThatDecodersRead) {
    ScratchDir dir;
    const std::string path = dir.File("f.gif");
    bool synchronous = false;
    Completion done = Record(path, 6, 5, 0.04f, {LetterF(), LetterF(), LetterF()}, &synchronous);
    EXPECT_TRUE(synchronous) << "the callback runs before HXFinishWriting returns";
    ASSERT_TRUE(done.hadPath);
    EXPECT_EQ(done.path, path);
    EXPECT_EQ(done.thread, std::this_thread::get_id());

    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    EXPECT_EQ(static_cast<uint8_t>(bytes[6]), 6);  // logical screen 6 x 5, little-endian
    EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 5);
    EXPECT_EQ(bytes[10] & 0x80, 0) << "no global colour table";
    // The looping block follows the screen descriptor: 11 identifier bytes, loop count 0.
    const std::string loop = std::string("\x21\xff\x0b", 3) + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);
    EXPECT_EQ(bytes.substr(13, loop.size()), loop);
    EXPECT_EQ(bytes.back(), '\x3b');

    GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.screenWidth, 6);
    EXPECT_EQ(gif.screenHeight, 5);
    EXPECT_FALSE(gif.globalColourTable);
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_FALSE(gif.frames[0].transparent) << "the first frame draws every pixel";
    for (const GifFrameInfo& f : gif.frames) {
        EXPECT_EQ(f.width, 6) << "every frame is described whole";
        EXPECT_EQ(f.height, 5);
        EXPECT_EQ(f.delay, 4);
        EXPECT_GT(f.localColours, 0);
        EXPECT_EQ(f.rgb, Rgb(LetterF())) << "upright and exact";
    }

    // ffmpeg reads the same file.
    std::vector<uint8_t> rgb;
    int count = 0;
    ASSERT_TRUE(DecodeToRgb(path, &rgb, &count, 6, 5));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 90), Rgb(LetterF()));
}

TEST(GifRecording, FirstRowOfBufferIsBottomOfPicture) {
    ScratchDir dir;
    const int w = 8, h = 4;
    Picture host(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &host[(static_cast<size_t>(y) * w + x) * 4];
            const bool red = y == 0;
            p[0] = red ? 255 : 0, p[1] = 0, p[2] = red ? 0 : 255, p[3] = 255;
        }
    RecordingWaiter waiter;
    const std::string path = dir.File("rows.gif");
    RecorderHandle r = HXCreateGIFRecorder(w, h, 0.1f, path.c_str(), RecordingWaiter::Callback, &waiter);
    HXCommitFrame(r, host.data(), 0);
    HXFinishWriting(r);
    GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    const auto& rgb = gif.frames[0].rgb;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = &rgb[static_cast<size_t>(y) * w * 3];
        if (y == h - 1)
            EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2]}), (std::vector<uint8_t>{255, 0, 0}));
        else
            EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2]}), (std::vector<uint8_t>{0, 0, 255})) << "row " << y;
    }
}

TEST(GifRecording, DelayIsTruncatedAndHeldInRange) {
    struct Case {
        float duration;
        int delay;
    };
    const Case cases[] = {
        {0.02f, 2},    {0.04f, 4},     {0.1f, 10},          {0.5f, 50},
        {1.0f / 15, 6}, {1.0f / 30, 3}, {0.009f, 0},         {655.35f, 65534},
        {655.36f, 65535}, {1e9f, 65535}, {-0.1f, 0},         {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 65535},     {-std::numeric_limits<float>::infinity(), 0},
    };
    ScratchDir dir;
    Picture frame(2 * 2 * 4, 128);
    for (const Case& c : cases) {
        const std::string path = dir.File("delay.gif");
        Completion done = Record(path, 2, 2, c.duration, {frame, frame});
        ASSERT_TRUE(done.hadPath) << c.duration;
        GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        for (const auto& f : gif.frames) EXPECT_EQ(f.delay, c.delay) << "duration " << c.duration;
    }
}

TEST(GifRecording, UpTo255ColoursDecodeExactly) {
    ScratchDir dir;
    const int w = 40, h = 30;
    std::mt19937 random(7);
    std::vector<uint32_t> colours(255);
    for (auto& c : colours) c = random() & 0xFFFFFF;
    Picture frame;
    for (int i = 0; i < w * h; ++i) {
        uint32_t c = colours[i < 255 ? i : random() % 255];
        frame.insert(frame.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
    }
    const std::string path = dir.File("exact.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, {frame}).hadPath);
    GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].rgb, Rgb(frame));
}

TEST(GifRecording, SmoothGradientDecodesClose) {
    ScratchDir dir;
    const int w = 160, h = 90;
    Picture frame;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.insert(frame.end(), {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                                       uint8_t((x + y) * 255 / (w + h - 2)), 255});
    const std::string path = dir.File("gradient.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, {frame}).hadPath);
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodeToRgb(path, &rgb));
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    EXPECT_GT(Psnr(rgb.data(), Rgb(frame).data(), rgb.size()), 32.0);
}

TEST(GifRecording, EachFrameIsInTheFileWhenCommitted) {
    ScratchDir dir;
    const std::string path = dir.File("live.gif");
    RecordingWaiter waiter;
    RecorderHandle r = HXCreateGIFRecorder(6, 5, 0.1f, path.c_str(), RecordingWaiter::Callback, &waiter);
    Picture host = BottomUp(LetterF(), 6, 5);
    HXCommitFrame(r, host.data(), 0);
    HXCommitFrame(r, host.data(), 1);
    // Not finished: the frames reach the file from the encoder's thread
    // soon after, each followed by the trailer, so that a host that died now
    // would leave a whole file of two frames.
    int count = 0;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> rgb;
        bytes = ReadFile(path);
        if (DecodeToRgb(path, &rgb, &count, 6, 5) && count == 2 && !bytes.empty() && bytes.back() == '\x3b') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(count, 2);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\x3b') << "the trailer follows the last frame written";
    const GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[1].rgb, Rgb(LetterF()));
    HXFinishWriting(r);
    EXPECT_TRUE(waiter.WaitFor(1, std::chrono::seconds(1)));
}

TEST(GifRecording, FailuresReportOneNullPath) {
    ScratchDir dir;
    mkdir(dir.File("adir").c_str(), 0755);
    struct Case {
        const char* what;
        std::string path;
        int width;
        int height;
        int frames;
    };
    const Case cases[] = {
        {"missing directory", dir.File("no/such/dir/x.gif"), 4, 4, 2},
        {"path is a directory", dir.File("adir"), 4, 4, 2},
        {"full disk", "/dev/full", 4, 4, 2},
        {"no frame", dir.File("empty.gif"), 4, 4, 0},
        {"empty path", "", 4, 4, 1},
        {"wider than a GIF holds", dir.File("wide.gif"), 70000, 1, 1},
        {"zero width", dir.File("zero.gif"), 0, 4, 1},
        {"negative height", dir.File("negative.gif"), 4, -3, 1},
        {"byte size beyond 32 bits", dir.File("huge.gif"), 65536, 16384, 1},
    };
    std::vector<uint8_t> pixels(static_cast<size_t>(70000) * 4, 77);
    for (const Case& c : cases) {
        RecordingWaiter waiter;
        RecorderHandle r = HXCreateGIFRecorder(c.width, c.height, 0.1f, c.path.c_str(), RecordingWaiter::Callback,
                                               &waiter);
        ASSERT_NE(r, nullptr) << c.what;
        for (int i = 0; i < c.frames; ++i) HXCommitFrame(r, pixels.data(), i);
        HXFinishWriting(r);
        auto all = waiter.completions();
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_FALSE(all[0].hadPath) << c.what;
    }
}

TEST(GifRecording, NullArgumentsDoNotCrash) {
    ScratchDir dir;
    HXFrameSize(nullptr, nullptr, nullptr);
    HXCommitFrame(nullptr, nullptr, 0);
    HXCommitSamples(nullptr, nullptr, 5, 0);
    HXFinishWriting(nullptr);

    // A null path fails the recording; a null callback is never called.
    RecordingWaiter waiter;
    RecorderHandle r = HXCreateGIFRecorder(4, 4, 0.1f, nullptr, RecordingWaiter::Callback, &waiter);
    HXCommitFrame(r, nullptr, 0);
    HXFinishWriting(r);
    ASSERT_EQ(waiter.completions().size(), 1u);
    EXPECT_FALSE(waiter.completions()[0].hadPath);

    const std::string path = dir.File("quiet.gif");
    r = HXCreateGIFRecorder(4, 4, 0.1f, path.c_str(), nullptr, nullptr);
    Picture frame(4 * 4 * 4, 200);
    HXCommitFrame(r, frame.data(), 0);
    HXCommitSamples(r, nullptr, 100, 0);  // GIFs ignore audio, even a null buffer
    int width = -1;
    HXFrameSize(r, &width, nullptr);
    EXPECT_EQ(width, 4);
    HXFinishWriting(r);
    EXPECT_EQ(DecodeGif(path).frames.size(), 1u);
}

TEST(GifRecording, FrameSizeAndPathSurviveTheRecording) {
    ScratchDir dir;
    // 1500 characters, cut to 1023 at creation: the cut lands in the file name.
    std::string folder = dir.path();
    while (folder.size() < 700) {
        folder += "/" + std::string(200, 'd');
        mkdir(folder.c_str(), 0755);
    }
    std::string path = folder + "/" + std::string(1500 - folder.size() - 1, 'f');
    ASSERT_EQ(path.size(), 1500u);
    const std::string cut = path.substr(0, 1023);
    ASSERT_LT(cut.size() - folder.size(), 255u);  // still a valid file name

    RecordingWaiter waiter;
    std::string hostCopy = path;
    RecorderHandle r = HXCreateGIFRecorder(32, 24, 0.1f, hostCopy.c_str(), RecordingWaiter::Callback, &waiter);
    hostCopy.assign(hostCopy.size(), 'x');  // the host may reuse its string at once
    int w = 0, h = 0;
    HXFrameSize(r, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    Picture frame(32 * 24 * 4, 90);
    for (int i = 0; i < 5; ++i) HXCommitFrame(r, frame.data(), -i);  // timestamps play no part
    HXFrameSize(r, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    HXFinishWriting(r);
    ASSERT_EQ(waiter.completions().size(), 1u);
    ASSERT_TRUE(waiter.completions()[0].hadPath);
    EXPECT_EQ(waiter.completions()[0].path, cut);
    EXPECT_EQ(DecodeGif(cut).frames.size(), 5u);
}

TEST(GifRecording, TwoRecordersAreIndependent) {
    ScratchDir dir;
    RecordingWaiter first, second;
    const std::string a = dir.File("a.gif"), b = dir.File("b.gif");
    RecorderHandle ra = HXCreateGIFRecorder(6, 5, 0.1f, a.c_str(), RecordingWaiter::Callback, &first);
    RecorderHandle rb = HXCreateGIFRecorder(6, 5, 0.2f, b.c_str(), RecordingWaiter::Callback, &second);
    ASSERT_NE(ra, rb);
    Picture host = BottomUp(LetterF(), 6, 5);
    HXCommitFrame(ra, host.data(), 0);
    HXFinishWriting(ra);
    HXCommitFrame(rb, host.data(), 0);
    HXCommitFrame(rb, host.data(), 0);
    HXFinishWriting(rb);
    ASSERT_EQ(first.completions().size(), 1u);
    ASSERT_EQ(second.completions().size(), 1u);
    EXPECT_EQ(first.completions()[0].path, a);
    EXPECT_EQ(second.completions()[0].path, b);
    EXPECT_EQ(DecodeGif(a).frames.size(), 1u);
    GifInfo gb = DecodeGif(b);
    ASSERT_EQ(gb.frames.size(), 2u);
    EXPECT_EQ(gb.frames[0].delay, 20);
}

}  // namespace
}  // namespace hx::test
