// Pictures through the writer, checked with ffprobe and ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>

#include "media_test_support.h"

namespace hx::media::test {
namespace {

struct VideoCase {
    const char* name;
    bool hevc;
    UINT32 width, height;
    UINT32 fps;      // declared; 0 must still record
    UINT32 bitrate;  // 0: default quality
    UINT32 gop;      // 0: encoder default
    int frames;
    // Size the stream decodes at: 4:2:0 pads odd sizes to even.
    UINT32 decoded_width, decoded_height;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

const VideoCase kVideoCases[] = {
    {"H264Small", false, 64, 48, 30, 0, 8, 30, 64, 48},
    {"H264OddSize", false, 67, 45, 30, 400000, 0, 12, 68, 46},
    {"H264NoFrameRate", false, 96, 64, 0, 0, 5, 20, 96, 64},
    {"H264NegativeSettings", false, 64, 64, 30, 0xFFFFFFF0u, 0xFFFFFFFFu, 10, 64, 64},
    {"HevcSmall", true, 64, 64, 30, 0, 8, 30, 64, 64},
    {"HevcOddSize", true, 65, 37, 25, 300000, 0, 10, 66, 38},
    {"HevcNarrow", true, 34, 64, 30, 0, 0, 6, 34, 64},
    // Below the smallest picture libx265 codes: padded up to it.
    {"HevcTiny", true, 5, 9, 30, 0, 0, 6, 16, 16},
    {"H264Tiny", false, 1, 1, 30, 0, 0, 6, 2, 2},
};

class SinkWriterVideo : public ::testing::TestWithParam<VideoCase> {};

// Host times with an offset and uneven spacing, as a capture clock gives.
LONGLONG HostTime(int i) { return 987654321LL + i * 333333LL + (i % 3) * 20000LL; }

TEST_P(SinkWriterVideo, RecordsWhatWasWritten) {
    const VideoCase& c = GetParam();
    WriterSetup s;
    s.path = TempPath(std::string(c.name) + ".mp4");
    s.hevc = c.hevc;
    s.width = c.width;
    s.height = c.height;
    s.fps = c.fps;
    s.bitrate = c.bitrate;
    s.gop = c.gop;
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    const std::vector<uint8_t> picture = PatternFrame(c.width, c.height);
    for (int i = 0; i < c.frames; ++i) ASSERT_EQ(WriteFrame(w, picture, c.width, c.height, HostTime(i)), S_OK) << i;
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    EXPECT_EQ(cb->calls(), 1);

    Probe p = ProbeFile(s.path);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 1u);
    const auto& st = p.streams[0];
    EXPECT_EQ(st.at("codec_name"), c.hevc ? "hevc" : "h264");
    EXPECT_EQ(st.at("profile"), c.hevc ? "Main" : "High");
    EXPECT_EQ(st.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(ToDouble(st, "width"), c.decoded_width);
    EXPECT_EQ(ToDouble(st, "height"), c.decoded_height);
    EXPECT_EQ(st.at("color_range"), "tv");
    EXPECT_EQ(st.at("color_space"), "bt709");
    EXPECT_EQ(st.at("color_primaries"), "bt709");
    EXPECT_EQ(st.at("color_transfer"), "bt709");
    if (c.hevc) {
        EXPECT_EQ(st.at("codec_tag_string"), "hvc1");
    }
    if (!c.hevc) {
        EXPECT_EQ(st.at("codec_tag_string"), "avc1");
    }

    auto frames = p.Frames("video");
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    int since_key = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = *frames[i];
        // Times come back as written, less the first.
        double expected = (HostTime(static_cast<int>(i)) - HostTime(0)) / 1e7;
        EXPECT_NEAR(ToDouble(f, "pts_time"), expected, 1e-4) << "frame " << i;
        if (f.at("key_frame") == "1") {
            since_key = 0;
        } else {
            ASSERT_GE(since_key, 0) << "first frame not a key frame";
            ++since_key;
        }
        if (c.gop > 0 && c.gop < 0x80000000u) {
            EXPECT_LT(since_key, static_cast<int>(c.gop)) << "frame " << i;
        }
        EXPECT_EQ(ToDouble(f, "width"), c.decoded_width);
    }
}

INSTANTIATE_TEST_SUITE_P(SinkWriterCases, SinkWriterVideo, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<VideoCase>& i) { return i.param.name; });

// Pictures close together after long gaps, then long gaps again, with
// sound: the encoders hand packets back late, and a packet must not be
// given the spacing of pictures sent after it, or the file's times run
// backwards (libavformat aborts on those).
TEST(SinkWriterVideoTimes, UnevenGapsKeepEveryPictureAtItsTime) {
    const LONGLONG kTimes[] = {0, 5120000, 5140000, 5470000, 5800000, 41710000, 47480000, 213880000, 380280000};
    for (const bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        WriterSetup s;
        s.path = TempPath(hevc ? "uneven_hevc.mp4" : "uneven_h264.mp4");
        s.hevc = hevc;
        s.width = 16;
        s.height = 10;
        s.bitrate = 500000;
        s.gop = 59;
        s.sample_rate = 44100;
        s.channels = 1;
        auto cb = NewCallback();
        Writer w;
        ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
        const std::vector<uint8_t> picture = PatternFrame(s.width, s.height);
        const std::vector<int16_t> sound(1800, 1000);
        for (size_t i = 0; i < std::size(kTimes); ++i) {
            ASSERT_EQ(WriteFrame(w, picture, s.width, s.height, 1000 + kTimes[i]), S_OK) << i;
            if (i == 4 || i == 5) {
                ASSERT_EQ(WriteAudio(w, sound.data(), sound.size(), 1000 + kTimes[i] + 1), S_OK);
            }
        }
        ASSERT_EQ(w.sink->Finalize(), S_OK);
        ASSERT_TRUE(cb->WaitForFinalize());
        EXPECT_EQ(cb->status(), S_OK);

        Probe p = ProbeFile(s.path);
        ASSERT_TRUE(p.ok);
        auto frames = p.Frames("video");
        ASSERT_EQ(frames.size(), std::size(kTimes));
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NEAR(ToDouble(*frames[i], "pts_time"), kTimes[i] / 1e7, 1e-4) << "frame " << i;
    }
}

// The decoded picture: right way up, not mirrored, colours near what went in.
struct PictureCase {
    const char* name;
    bool hevc;
    UINT32 width, height;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

const PictureCase kPictureCases[] = {
    {"H264", false, 160, 96},
    {"H264Odd", false, 161, 97},
    {"Hevc", true, 160, 96},
    {"HevcOdd", true, 33, 13},
};

class SinkWriterPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SinkWriterPicture, DecodesUprightWithItsColours) {
    const PictureCase& c = GetParam();
    WriterSetup s;
    s.path = TempPath(std::string(c.name) + ".mp4");
    s.hevc = c.hevc;
    s.width = c.width;
    s.height = c.height;
    s.bitrate = 2000000;
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    const std::vector<uint8_t> picture = PatternFrame(c.width, c.height, 40);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(WriteFrame(w, picture, c.width, c.height, i * 400000LL), S_OK);
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    ASSERT_EQ(cb->status(), S_OK);

    Probe p = ProbeFile(s.path);
    ASSERT_EQ(p.streams.size(), 1u);
    const UINT32 dw = static_cast<UINT32>(ToDouble(p.streams[0], "width"));
    const UINT32 dh = static_cast<UINT32>(ToDouble(p.streams[0], "height"));
    ASSERT_GE(dw, c.width);
    ASSERT_GE(dh, c.height);
    std::vector<uint8_t> rgb = DecodeRgb(s.path);
    ASSERT_EQ(rgb.size(), size_t{dw} * dh * 3 * 5);
    // The last picture; the first few may still be settling in quality.
    const uint8_t* last = rgb.data() + size_t{dw} * dh * 3 * 4;
    auto at = [&](UINT32 x, UINT32 y) {
        const uint8_t* px = last + (size_t{y} * dw + x) * 3;
        return Rgb{px[0], px[1], px[2]};
    };
    auto near = [](Rgb a, Rgb b, int tol) {
        return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
    };
    auto show = [](Rgb a) {
        return std::to_string(a.r) + "," + std::to_string(a.g) + "," + std::to_string(a.b);
    };
    const int tol = 24;
    const UINT32 w0 = c.width, h0 = c.height;
    // The red band is at the top, the bars at the bottom.
    Rgb top = at(w0 / 2, h0 / 12);
    EXPECT_TRUE(near(top, Rgb{220, 20, 20}, tol)) << show(top);
    for (int bar = 0; bar < 6; ++bar) {
        UINT32 x = static_cast<UINT32>((2 * bar + 1) * w0 / 12);
        Rgb got = at(x, h0 - h0 / 8);
        EXPECT_TRUE(near(got, kBars[bar], tol)) << "bar " << bar << ": " << show(got);
    }
    // The F's stem is on the left; its mirror image on the right is empty.
    const UINT32 band = h0 / 6, bars_top = h0 - h0 / 4;
    const UINT32 stem_x = w0 / 8 + std::max<UINT32>(2, w0 / 16) / 2;
    const UINT32 mid_y = band + (bars_top - band) * 3 / 4;
    EXPECT_TRUE(near(at(stem_x, mid_y), Rgb{240, 240, 240}, tol)) << show(at(stem_x, mid_y));
    EXPECT_TRUE(near(at(w0 - 1 - stem_x, mid_y), Rgb{40, 40, 40}, tol)) << show(at(w0 - 1 - stem_x, mid_y));
    // Its top bar reaches right, above the empty lower half of the stem's
    // right side.
    const UINT32 bar_y = band + 1;
    EXPECT_TRUE(near(at(w0 * 7 / 16, bar_y), Rgb{240, 240, 240}, tol)) << show(at(w0 * 7 / 16, bar_y));
    EXPECT_TRUE(near(at(w0 * 7 / 16, mid_y), Rgb{40, 40, 40}, tol)) << show(at(w0 * 7 / 16, mid_y));
    // The padding of an odd size repeats the edge instead of adding a seam.
    if (dw > w0) {
        EXPECT_TRUE(near(at(dw - 1, h0 - h0 / 8), kBars[5], tol)) << show(at(dw - 1, h0 - h0 / 8));
    }
    if (dh > h0) {
        EXPECT_TRUE(near(at(w0 / 12, dh - 1), kBars[0], tol)) << show(at(w0 / 12, dh - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(SinkWriterCases, SinkWriterPicture, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return i.param.name; });

// The samples themselves: BT.709 coefficients, limited range, as tagged.
struct ColourCase {
    const char* name;
    Rgb rgb;
    int y, cb, cr;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

const ColourCase kColourCases[] = {
    {"Black", {0, 0, 0}, 16, 128, 128},
    {"White", {255, 255, 255}, 235, 128, 128},
    {"Red", {255, 0, 0}, 63, 102, 240},
    {"Green", {0, 255, 0}, 173, 42, 26},
    {"Blue", {0, 0, 255}, 32, 240, 118},
    {"Grey", {128, 128, 128}, 126, 128, 128},
};

class SinkWriterColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(SinkWriterColour, EncodesBt709LimitedRange) {
    const ColourCase& c = GetParam();
    WriterSetup s;
    s.path = TempPath(std::string("colour_") + c.name + ".mp4");
    s.width = 64;
    s.height = 32;
    s.bitrate = 1000000;
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    auto f = SolidFrame(s.width, s.height, c.rgb.r, c.rgb.g, c.rgb.b);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteFrame(w, f, s.width, s.height, i * 333333LL), S_OK);
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    ASSERT_EQ(cb->status(), S_OK);
    std::vector<uint8_t> yuv = DecodeYuv(s.path);
    const size_t luma = size_t{s.width} * s.height, chroma = luma / 4;
    ASSERT_EQ(yuv.size(), (luma + 2 * chroma) * 3);
    const uint8_t* last = yuv.data() + (luma + 2 * chroma) * 2;
    EXPECT_NEAR(last[luma / 2 + s.width / 2], c.y, 2);
    EXPECT_NEAR(last[luma + chroma / 2], c.cb, 2);
    EXPECT_NEAR(last[luma + chroma + chroma / 2], c.cr, 2);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterColours, SinkWriterColour, ::testing::ValuesIn(kColourCases),
                         [](const ::testing::TestParamInfo<ColourCase>& i) { return i.param.name; });

// Quality at a usual recording setting, against a rich test picture from
// ffmpeg's own generator.
TEST(SinkWriterQuality, TestPictureAt5MbitReaches35dB) {
    const UINT32 w = 1280, h = 720;
    const int frames = 12;
    std::string source;
    ASSERT_EQ(RunCommand(std::string(HALVIX_FFMPEG) + " -v error -nostdin -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
                      std::to_string(frames) + " -pix_fmt bgra -f rawvideo -",
                  &source),
              0);
    ASSERT_EQ(source.size(), size_t{w} * h * 4 * frames);

    WriterSetup s;
    s.path = TempPath("quality.mp4");
    s.width = w;
    s.height = h;
    s.bitrate = 5000000;
    auto cb = NewCallback();
    Writer wr;
    ASSERT_EQ(OpenWriter(s, cb.get(), &wr), S_OK);
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f(source.begin() + static_cast<std::ptrdiff_t>(size_t{w} * h * 4 * i),
                               source.begin() + static_cast<std::ptrdiff_t>(size_t{w} * h * 4 * (i + 1)));
        ASSERT_EQ(WriteFrame(wr, f, w, h, i * 333333LL), S_OK);
    }
    ASSERT_EQ(wr.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    ASSERT_EQ(cb->status(), S_OK);

    std::vector<uint8_t> rgb = DecodeRgb(s.path);
    ASSERT_EQ(rgb.size(), size_t{w} * h * 3 * frames);
    // Luma from both pictures, so chroma subsampling does not count.
    auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const int probe_frame = frames - 1;
    double sq = 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(source.data()) + size_t{w} * h * 4 * probe_frame;
    const uint8_t* out = rgb.data() + size_t{w} * h * 3 * probe_frame;
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        double a = luma(in[i * 4 + 2], in[i * 4 + 1], in[i * 4]);
        double b = luma(out[i * 3], out[i * 3 + 1], out[i * 3 + 2]);
        sq += (a - b) * (a - b);
    }
    double mse = sq / (double{w} * h);
    double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    std::printf("luma PSNR of frame %d: %.2f dB\n", probe_frame, psnr);
    EXPECT_GE(psnr, 35.0);
}

}  // namespace
}  // namespace hx::media::test
