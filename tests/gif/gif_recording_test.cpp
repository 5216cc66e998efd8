// GIF recordings through the C API, read back with giflib and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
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

// Hundredths of a second the whole file plays for, by giflib.
int TotalDelay(const GifInfo& gif) {
    int total = 0;
    for (const GifFrameInfo& f : gif.frames) total += f.delay;
    return total;
}

// The frames a file shows: a frame the same as the one before is not a
// frame of its own, the one before is shown longer.
std::vector<Picture> Shown(const std::vector<Picture>& frames) {
    std::vector<Picture> shown;
    for (const Picture& f : frames)
        if (shown.empty() || f != shown.back()) shown.push_back(f);
    return shown;
}

TEST(GifRecording, WritesLoopingFileThatDecodersRead) {
    ScratchDir dir;
    const std::string path = dir.File("f.gif");
    bool synchronous = false;
    Picture lighter = LetterF();
    lighter[0] += 5;
    Completion done = Record(path, 6, 5, 0.04f, {LetterF(), lighter, LetterF()}, &synchronous);
    EXPECT_TRUE(synchronous) << "the callback runs before HXFinishWriting returns";
    ASSERT_TRUE(done.hadPath);
    EXPECT_EQ(done.path, path);
    EXPECT_EQ(done.thread, std::this_thread::get_id());

    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
    EXPECT_EQ(static_cast<uint8_t>(bytes[6]), 6);  // logical screen 6 x 5, little-endian
    EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 5);
    // The first frame's two colours and the transparent entry make a global
    // table of four entries.
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0xF1) << "a global colour table of four entries";
    // The looping block follows the screen descriptor and its table: 11 identifier bytes, loop count 0.
    const std::string loop = std::string("\x21\xff\x0b", 3) + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5);
    EXPECT_EQ(bytes.substr(13 + 12, loop.size()), loop);
    EXPECT_EQ(bytes.back(), '\x3b');

    GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.screenWidth, 6);
    EXPECT_EQ(gif.screenHeight, 5);
    EXPECT_TRUE(gif.globalColourTable);
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_FALSE(gif.frames[0].transparent) << "the first frame draws every pixel";
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const GifFrameInfo& f = gif.frames[i];
        // The first frame is described whole; the later ones change only
        // the first pixel, and are the rectangle around it.
        EXPECT_EQ(f.width, i == 0 ? 6 : 1);
        EXPECT_EQ(f.height, i == 0 ? 5 : 1);
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, 0);
        EXPECT_EQ(f.delay, 4);
    }
    EXPECT_EQ(gif.frames[0].rgb, Rgb(LetterF())) << "upright and exact";
    EXPECT_EQ(gif.frames[1].rgb, Rgb(lighter));
    EXPECT_EQ(gif.frames[2].rgb, Rgb(LetterF()));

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

// Each frame is shown until its time on the grid of the frame duration,
// to the nearest hundredth of a second, and never for less than the two
// hundredths browsers honour: faster frames are replaced by the ones after
// them. giflib's sum of delays and ffprobe's duration (which, like browsers,
// shows a delay under two as ten) both give the recording's length.
TEST(GifRecording, FramesAreShownForTheirTimeOnTheGrid) {
    const float kDurations[] = {1.0f / 10, 1.0f / 15, 1.0f / 24, 1.0f / 25, 1.0f / 30, 1.0f / 50,
                                1.0f / 60, 1.0f / 144, 0.005f, 0.07f, 1.3f};
    ScratchDir dir;
    for (const float duration : kDurations) {
        SCOPED_TRACE(testing::Message() << "frame duration " << duration << " s");
        // At least a second of frames, each different from the one before.
        const int frames = std::max(2, static_cast<int>(std::ceil(1.0 / duration)));
        const std::string path = dir.File("paced.gif");
        RecordingWaiter waiter;
        RecorderHandle r = HXCreateGIFRecorder(8, 4, duration, path.c_str(), RecordingWaiter::Callback, &waiter);
        for (int i = 0; i < frames; ++i) {
            Picture frame(8 * 4 * 4, 40);
            frame[static_cast<size_t>(i % 32) * 4] = static_cast<uint8_t>(200 + i % 7);
            HXCommitFrame(r, frame.data(), 0);
        }
        HXFinishWriting(r);
        ASSERT_TRUE(waiter.WaitFor(1, std::chrono::seconds(5)));
        ASSERT_TRUE(waiter.completions()[0].hadPath);

        const double length = frames * static_cast<double>(duration);  // seconds
        const GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        EXPECT_NEAR(TotalDelay(gif) / 100.0, length, length * 0.01) << "giflib's sum of delays";
        std::string probed;
        ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &probed), 0);
        EXPECT_NEAR(std::stod(probed), length, length * 0.01) << "ffprobe's duration";

        // Every frame is kept when it lasts two hundredths or more; the sum
        // of the delays up to each frame stays within a hundredth of its
        // time on the grid, and faster frames give 30 to 50 a second.
        const double hundredths = 100.0 * duration;
        if (hundredths >= 2) {
            ASSERT_EQ(gif.frames.size(), static_cast<size_t>(frames));
        } else {
            EXPECT_GE(gif.frames.size(), static_cast<size_t>(length * 30));
            EXPECT_LE(gif.frames.size(), static_cast<size_t>(length * 50) + 1);
        }
        int shown = 0;
        for (size_t i = 0; i < gif.frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            EXPECT_GE(gif.frames[i].delay, 2);
            EXPECT_LE(gif.frames[i].delay, std::max(2.0, hundredths) + 1);
            shown += gif.frames[i].delay;
            if (hundredths >= 2) {
                EXPECT_NEAR(shown, (i + 1) * hundredths, 1.0);
            }
        }
    }
}

// A frame duration that is not a positive number stands for a tenth of a
// second, as players show a frame without a delay; one of over 655.35 s for
// that long.
TEST(GifRecording, DurationsOutsideTheRangeAreReplacedOrHeld) {
    struct Case {
        float duration;
        int delay;
    };
    const Case cases[] = {
        {655.35f, 65535},
        {1e9f, 65535},
        {std::numeric_limits<float>::infinity(), 65535},
        {0.0f, 10},
        {-0.1f, 10},
        {std::numeric_limits<float>::quiet_NaN(), 10},
        {-std::numeric_limits<float>::infinity(), 10},
    };
    ScratchDir dir;
    Picture first(2 * 2 * 4, 128), second(2 * 2 * 4, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration);
        const std::string path = dir.File("delay.gif");
        Completion done = Record(path, 2, 2, c.duration, {first, second});
        ASSERT_TRUE(done.hadPath);
        GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), 2u);
        for (const auto& f : gif.frames) EXPECT_EQ(f.delay, c.delay);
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
    Picture lighter = LetterF();
    lighter[0] += 5;
    Picture host = BottomUp(lighter, 6, 5);
    HXCommitFrame(r, host.data(), 0);
    host = BottomUp(LetterF(), 6, 5);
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

// A picture of 128 colours at most (so it is stored exactly), different for
// every seed.
Picture Pattern(int width, int height, int seed) {
    Picture p;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.insert(p.end(), {uint8_t((x * 17 + seed * 40) & 0xC0), uint8_t((y * 23 + seed * 90) & 0xE0),
                               uint8_t(((x + y) * 5 + seed * 60) & 0xC0), 255});
    return p;
}

// Smooth waves with grain: many more colours than a palette holds.
Picture Detailed(int width, int height, uint32_t seed) {
    std::mt19937 grain(seed);
    Picture p;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto channel = [&](double v) { return uint8_t(std::clamp(v + double(grain() % 21) - 10, 0.0, 255.0)); };
            p.insert(p.end(), {channel(128 + 90 * std::sin(x / 13.0) * std::cos(y / 11.0)),
                               channel(120 + 100 * std::cos((x + y) / 29.0)), channel(110 + 80 * std::sin(y / 7.0)),
                               255});
        }
    return p;
}

void Paint(Picture& p, int width, int x, int y, int side, std::initializer_list<uint8_t> rgba) {
    for (int j = y; j < y + side; ++j)
        for (int i = x; i < x + side; ++i) std::copy(rgba.begin(), rgba.end(), &p[(size_t(j) * width + i) * 4]);
}

// Every frame after the first draws only what changed over the one before;
// giflib, putting the screen together, and ffmpeg must both show each frame
// exactly as it was given.
TEST(GifRecording, LaterFramesDecodeToTheWholePicture) {
    const int w = 40, h = 30;
    const Picture a = Pattern(w, h, 0);
    Picture onePixel = a;
    onePixel[(size_t(17) * w + 23) * 4] ^= 0x80;
    Picture corners = a;
    Paint(corners, w, 0, 0, 1, {255, 255, 255, 255});
    Paint(corners, w, w - 1, h - 1, 1, {0, 0, 0, 255});
    Picture block = a;
    Paint(block, w, 5, 7, 3, {1, 2, 3, 255});
    // One level off black, which the first frame's palette holds: the
    // shared palette would cost this frame almost nothing in error.
    Picture nearBlack = a;
    Paint(nearBlack, w, 10, 4, 6, {1, 0, 0, 255});
    struct Rect {
        int left, top, width, height;
    };
    const Rect whole{0, 0, w, h}, pixel{23, 17, 1, 1};
    struct Case {
        const char* what;
        std::vector<Picture> frames;
        bool drawsLess;  // the frames after the first leave pixels to the ones before
        std::vector<Rect> images;  // each written frame's image within the screen (a repeat lengthens the one before)
    };
    const Case cases[] = {
        {"the same frame again", {a, a, a}, true, {whole}},
        {"one pixel changed", {a, onePixel}, true, {whole, pixel}},
        {"one pixel changed and changed back", {a, onePixel, a}, true, {whole, pixel, pixel}},
        {"the first and last pixels", {a, corners}, true, {whole, whole}},
        {"a block", {a, block, block, a}, true, {whole, {5, 7, 3, 3}, {5, 7, 3, 3}}},
        {"a block of a colour near one shown", {a, nearBlack}, true, {whole, {10, 4, 6, 6}}},
        {"everything changed", {a, Pattern(w, h, 1), Pattern(w, h, 2)}, false, {whole, whole, whole}},
        {"everything changed, then back", {a, Pattern(w, h, 3), a}, false, {whole, whole, whole}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("delta.gif");
        ASSERT_TRUE(Record(path, w, h, 0.1f, c.frames).hadPath);
        const GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        const std::vector<Picture> shown = Shown(c.frames);
        ASSERT_EQ(gif.frames.size(), shown.size());
        EXPECT_EQ(TotalDelay(gif), static_cast<int>(10 * c.frames.size()));
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            const GifFrameInfo& f = gif.frames[i];
            EXPECT_EQ(gif.screenWidth, w);
            EXPECT_EQ(gif.screenHeight, h);
            EXPECT_EQ(f.left, c.images[i].left);
            EXPECT_EQ(f.top, c.images[i].top);
            EXPECT_EQ(f.width, c.images[i].width);
            EXPECT_EQ(f.height, c.images[i].height);
            EXPECT_EQ(f.disposal, 1) << "the frame stays beneath the next";
            if (i > 0 && c.drawsLess) {
                EXPECT_TRUE(f.transparent);
            }
            EXPECT_EQ(f.rgb, Rgb(shown[i]));
            const auto rgb = Rgb(shown[i]);
            expected.insert(expected.end(), rgb.begin(), rgb.end());
        }
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(DecodeToRgb(path, &decoded));
        EXPECT_EQ(decoded, expected) << "as ffmpeg shows the frames";
    }
}

// A frame identical to the one before costs nothing even at 640x360: the
// frame before is shown for its time too.
TEST(GifRecording, AnUnchangedFrameLengthensTheOneBefore) {
    const int w = 640, h = 360;
    const Picture detailed = Detailed(w, h, 5);
    ScratchDir dir;
    const std::string one = dir.File("one.gif"), three = dir.File("three.gif");
    ASSERT_TRUE(Record(one, w, h, 0.1f, {detailed}).hadPath);
    ASSERT_TRUE(Record(three, w, h, 0.1f, {detailed, detailed, detailed}).hadPath);
    EXPECT_EQ(ReadFile(three).size(), ReadFile(one).size()) << "bytes unchanged frames add";
    const GifInfo gif = DecodeGif(three);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].delay, 30);
    EXPECT_GT(Psnr(gif.frames[0].rgb.data(), Rgb(detailed).data(), gif.frames[0].rgb.size()), 25.0) << "a sanity check of the first frame";
}

// A square moves over a detailed still picture: the pixels it never
// touched keep exactly their first colours (no shimmer from palettes
// fitted anew or error diffused into them), and the square is where it was
// drawn, in its own colour.
TEST(GifRecording, StillPixelsKeepTheirColoursWhileASquareMoves) {
    const int w = 160, h = 90, side = 12, frames = 6;
    const Picture still = Detailed(w, h, 9);
    std::vector<Picture> clip;
    std::vector<bool> touched(size_t(w) * h, false);
    for (int i = 0; i < frames; ++i) {
        Picture p = still;
        const int x = 10 + i * 21, y = 20 + i * 8;
        if (i > 0) Paint(p, w, x, y, side, {250, 200, 20, 255});
        for (int j = y; j < y + side && i > 0; ++j)
            for (int k = x; k < x + side; ++k) touched[size_t(j) * w + k] = true;
        clip.push_back(std::move(p));
    }
    ScratchDir dir;
    const std::string path = dir.File("square.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, clip).hadPath);
    const GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), size_t(frames));
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(path, &decoded));
    ASSERT_EQ(decoded.size(), size_t(w) * h * 3 * frames);
    const std::vector<uint8_t>& first = gif.frames[0].rgb;
    for (int i = 1; i < frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const std::vector<uint8_t>& f = gif.frames[i].rgb;
        const uint8_t* byFfmpeg = decoded.data() + size_t(w) * h * 3 * i;
        size_t moved = 0;
        for (size_t p = 0; p < touched.size(); ++p) {
            if (touched[p]) continue;
            moved += std::memcmp(&f[p * 3], &first[p * 3], 3) != 0;
            moved += std::memcmp(byFfmpeg + p * 3, &first[p * 3], 3) != 0;
        }
        EXPECT_EQ(moved, 0u) << "pixels outside the square's path changed colour";
        const int x = 10 + i * 21, y = 20 + i * 8;
        const uint8_t* centre = &f[(size_t(y + side / 2) * w + x + side / 2) * 3];
        EXPECT_EQ((std::vector<uint8_t>{centre[0], centre[1], centre[2]}), (std::vector<uint8_t>{250, 200, 20}));
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.end()),
                  std::vector<uint8_t>(byFfmpeg, byFfmpeg + f.size())) << "giflib and ffmpeg agree";
    }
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
    EXPECT_EQ(TotalDelay(DecodeGif(cut)), 50) << "five frames of a tenth of a second";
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
    ASSERT_EQ(gb.frames.size(), 1u);
    EXPECT_EQ(gb.frames[0].delay, 40) << "the same picture twice, each for 0.2 s";
}

}  // namespace
}  // namespace hx::test

namespace hx::test {
namespace {

// Only the rectangle around what changed is stored, and inside it the pixels
// that did not change keep exactly what the frame before showed (dithered
// colours included, not their source); a repeated frame lengthens the one
// before it and adds no bytes.
TEST(GifRecording, OnlyTheChangedRectangleIsStoredAndTheRestShowsAsBefore) {
    const int w = 320, h = 180;
    const Picture first = Detailed(w, h, 9);
    Picture second = first;
    Paint(second, w, 20, 30, 6, {250, 250, 250, 255});
    Paint(second, w, 280, 150, 8, {5, 5, 5, 255});
    ScratchDir dir;
    const std::string two = dir.File("two.gif"), three = dir.File("three.gif");
    ASSERT_TRUE(Record(two, w, h, 0.1f, {first, second}).hadPath);
    ASSERT_TRUE(Record(three, w, h, 0.1f, {first, second, second}).hadPath);
    const GifInfo gif = DecodeGif(three);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 2u);
    const GifFrameInfo& changed = gif.frames[1];
    EXPECT_EQ(changed.left, 20);
    EXPECT_EQ(changed.top, 30);
    EXPECT_EQ(changed.width, 268);
    EXPECT_EQ(changed.height, 128);
    const std::vector<uint8_t> source = Rgb(second);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = (size_t(y) * w + x) * 3;
            const bool painted =
                (x >= 20 && x < 26 && y >= 30 && y < 36) || (x >= 280 && x < 288 && y >= 150 && y < 158);
            const auto& expected = painted ? source : gif.frames[0].rgb;
            ASSERT_TRUE(std::equal(&expected[at], &expected[at] + 3, &changed.rgb[at]))
                << (painted ? "a painted pixel is exact" : "an unchanged pixel shows what it showed") << " at " << x
                << "," << y;
        }
    EXPECT_EQ(changed.delay, 20) << "shown for its repeat's time too";
    EXPECT_EQ(ReadFile(three).size(), ReadFile(two).size()) << "bytes a repeated frame adds";
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(three, &decoded));
    ASSERT_EQ(decoded.size(), 2 * changed.rgb.size());
    EXPECT_TRUE(std::equal(changed.rgb.begin(), changed.rgb.end(), decoded.begin() + changed.rgb.size()))
        << "ffmpeg shows the same";
}

// Screen content: a page of a few flat colours with antialiased text, many
// more colours in all than a palette holds. Its frequent colours come out
// exact and the flat areas stay clean, where a fit over binned colours and
// error diffusion would move them and speckle the background.
TEST(GifRecording, ScreenContentKeepsItsFrequentColoursExact) {
    const int w = 320, h = 200;
    const uint8_t paper[3] = {255, 255, 255}, ink[3] = {32, 33, 36}, band[3] = {26, 115, 232};
    std::mt19937 rng(3);
    Picture page;
    std::vector<bool> flat;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = y < 24 ? band : paper;
            bool edge = false;
            // "Glyphs": ink strokes on text lines, with an edge pixel of its
            // own colour beside each stroke.
            const bool textLine = y >= 40 && (y - 40) % 16 < 10;
            if (textLine && x >= 10 && x < 310) {
                const int cell = (x - 10) % 12;
                if (cell == 1 || cell == 2) c = ink;
                if (cell == 3) edge = true;
            }
            if (edge) {
                // Colour fringes of any hue, as subpixel text and small
                // icons have: thousands of colours no palette holds.
                page.insert(page.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
            } else {
                page.insert(page.end(), {c[0], c[1], c[2], 255});
            }
            flat.push_back(!edge);
        }
    ScratchDir dir;
    const std::string path = dir.File("page.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, {page}).hadPath);
    const GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    const std::vector<uint8_t> source = Rgb(page);
    size_t moved = 0;
    for (size_t i = 0; i < flat.size(); ++i)
        if (flat[i] && !std::equal(&source[3 * i], &source[3 * i] + 3, &gif.frames[0].rgb[3 * i])) ++moved;
    EXPECT_EQ(moved, 0u) << "pixels of the page's flat colours that changed";
    EXPECT_GT(Psnr(gif.frames[0].rgb.data(), source.data(), source.size()), 25.0);
}

// Pixels that keep what they show inside a changed rectangle may be
// transparent or drawn in their own colour; the file takes the smaller
// coding: a game's still level of random tiles under sprites spread over it
// (the rectangle is the whole frame, most of it unchanged) and a square
// moving over a flat background (best drawn in the background's colour).
// Each bound lies between the bytes of both codings (earlier: one choice
// per pixel, the one that ran on furthest).
TEST(GifRecording, PixelsThatKeepWhatTheyShowTakeTheSmallerCoding) {
    const int w = 320, h = 180, frames = 40;
    std::mt19937 rng(5);
    uint8_t tiles[12][3];
    for (auto& t : tiles)
        for (uint8_t& c : t) c = uint8_t(rng());
    std::vector<int> tileOf(size_t(w / 4 + 1) * (h / 4 + 1));
    for (int& t : tileOf) t = int(rng() % 12);
    Picture level, flat;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = tiles[tileOf[size_t(y / 4) * (w / 4 + 1) + x / 4]];
            level.insert(level.end(), {c[0], c[1], c[2], 255});
            flat.insert(flat.end(), {46, 95, 158, 255});
        }
    struct Case {
        const char* name;
        const Picture* still;
        int sprites, side;
        off_t bound;  // bytes: tiles 49,987 before, 48,422 now; square 3,417 and 3,222
    } cases[] = {{"tiles", &level, 60, 3, 49'200}, {"square", &flat, 1, 20, 3'320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Picture> clip;
        for (int i = 0; i < frames; ++i) {
            Picture p = *c.still;
            for (int s = 0; s < c.sprites; ++s)
                Paint(p, w, (s * 53 + i * 5) % (w - c.side), (s * 37 + i * 3) % (h - c.side), c.side,
                      {250, 240, 10, 255});
            clip.push_back(std::move(p));
        }
        ScratchDir dir;
        const std::string path = dir.File("clip.gif");
        ASSERT_TRUE(Record(path, w, h, 0.1f, clip).hadPath);
        const GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), size_t(frames));
        std::vector<uint8_t> byFfmpeg;
        ASSERT_TRUE(DecodeToRgb(path, &byFfmpeg));
        ASSERT_EQ(byFfmpeg.size(), size_t(w) * h * 3 * frames);
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(gif.frames[i].rgb, Rgb(clip[i])) << "frame " << i;
            EXPECT_TRUE(std::equal(gif.frames[i].rgb.begin(), gif.frames[i].rgb.end(),
                                   byFfmpeg.begin() + std::ptrdiff_t(w) * h * 3 * i))
                << "giflib and ffmpeg agree on frame " << i;
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_LE(st.st_size, c.bound) << "bytes";
    }
}


// A page of text under a band of noisy colours, in fewer than 256 colours:
// the compressor's table fills on the noise and still pays on the text, yet
// starting it over codes the page in fewer bytes, and the file takes that.
TEST(GifRecording, APageUnderNoiseIsCodedWithAFreshTable) {
    const int w = 640, h = 360;
    std::mt19937 rng(7);
    uint8_t noise[16][3];
    for (auto& c : noise)
        for (uint8_t& v : c) v = uint8_t(rng());
    const uint8_t inks[4][3] = {{255, 255, 255}, {32, 33, 36}, {96, 98, 102}, {180, 182, 186}};
    std::vector<std::vector<int>> glyphs(60, std::vector<int>(60));
    for (auto& g : glyphs)
        for (int& v : g) v = rng() % 4 == 0 ? int(1 + rng() % 3) : 0;
    std::vector<int> ink(size_t(w) * h, 0);
    for (int line = 1; line * 14 + 12 < h; ++line)
        for (int x = 4; x + 10 < w; x += 7) {
            const auto& g = glyphs[rng() % glyphs.size()];
            for (int y = 0; y < 10; ++y)
                for (int i = 0; i < 6; ++i) ink[size_t(line * 14 + 2 + y) * w + x + i] = g[y * 6 + i];
        }
    Picture page;
    for (size_t i = 0; i < ink.size(); ++i) {
        const uint8_t* c = i < size_t(w) * 10 ? noise[rng() % 16] : inks[ink[i]];
        page.insert(page.end(), {c[0], c[1], c[2], 255});
    }
    ScratchDir dir;
    const std::string path = dir.File("page.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, {page}).hadPath);
    const GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].rgb, Rgb(page));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 32'000) << "bytes (33,745 keeping the full table, 30,316 starting it over)";
}


// A photograph-like picture (smooth waves under grain, thousands of colours)
// with a square moving over it: its palette holds few of its colours, so
// it is diffused, lightly enough that each pixel stays near its own colour
// and its indices run on.
TEST(GifRecording, APhotographIsDiffusedLightly) {
    const int w = 320, h = 180, frames = 4;
    std::mt19937 rng(9);
    Picture photo;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = 128 + 90 * std::sin(x * 0.031 + y * 0.017), g = 120 + 80 * std::cos(x * 0.023 - y * 0.029),
                         b = 110 + 70 * std::sin((x + y) * 0.019);
            const auto grain = [&](double v) { return uint8_t(std::clamp(v + int(rng() % 9) - 4, 0.0, 255.0)); };
            photo.insert(photo.end(), {grain(r), grain(g), grain(b), 255});
        }
    std::vector<Picture> clip;
    for (int i = 0; i < frames; ++i) {
        Picture p = photo;
        Paint(p, w, 20 + i * 30, 40 + i * 10, 24, {250, 240, 10, 255});
        clip.push_back(std::move(p));
    }
    ScratchDir dir;
    const std::string path = dir.File("photo.gif");
    ASSERT_TRUE(Record(path, w, h, 0.1f, clip).hadPath);
    std::vector<uint8_t> shown;
    ASSERT_TRUE(DecodeToRgb(path, &shown));
    ASSERT_EQ(shown.size(), size_t(w) * h * 3 * frames);
    std::vector<uint8_t> source;
    for (const Picture& p : clip) {
        const std::vector<uint8_t> rgb = Rgb(p);
        source.insert(source.end(), rgb.begin(), rgb.end());
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const double psnr = Psnr(shown.data(), source.data(), source.size());
    // Diffusing 7/8 of the error: 30.8 dB in 30,815 bytes; 5/8: 31.8 dB in 26,361.
    EXPECT_GT(psnr, 31.3);
    EXPECT_LE(st.st_size, 28'500) << "bytes";
}

}  // namespace
}  // namespace hx::test
