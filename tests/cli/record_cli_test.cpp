// halvix-record fed by ffmpeg through a pipe, its files decoded by ffmpeg,
// ffprobe and giflib.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "halvix.h"
#include "decoders.h"
#include "test_files.h"

namespace hx::test {
namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 30;
constexpr size_t kRgbFrame = size_t{kWidth} * kHeight * 3;

const std::vector<uint8_t>& Reference() {
    static const std::vector<uint8_t> rgb = TestPatternRgb(kWidth, kHeight, kFrames);
    return rgb;
}

struct RoundTrip {
    const char* name;
    const char* output;
    const char* options;
    bool feedBottomUp;  // the source arrives vflipped, as a GPU read-back would
    const char* codec;
    double minPsnr;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class RecordRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RecordRoundTrip, DecodesUprightAndCloseToTheSource) {
    const RoundTrip& c = GetParam();
    ASSERT_EQ(Reference().size(), kRgbFrame * kFrames);
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, std::string("--size 320x240 --fps 30 ") + c.options + " - " + c.output,
                                    TestPattern(kWidth, kHeight, kFrames, c.feedBottomUp));
    ASSERT_EQ(r.status, 0) << r.err;
    // No terminal, no progress line: only the closing one.
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    ExpectClosingLine(Lines(r.err)[0], std::string("wrote '") + c.output + "': 30 frames of 320x240, 1.00 s");
    const std::string path = dir.File(c.output);
    EXPECT_EQ(StreamFields(path, "v:0")["codec_name"], c.codec);

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(path, &decoded));
    ASSERT_EQ(decoded.size(), Reference().size()) << "frames decoded: " << decoded.size() / kRgbFrame;
    EXPECT_GE(LowestFramePsnr(decoded, Reference(), kRgbFrame), c.minPsnr);

    if (std::string(c.codec) == "gif") {
        // The same frames through a second decoder.
        const GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(gif.frames.size(), static_cast<size_t>(kFrames));
        std::vector<uint8_t> all;
        for (const GifFrameInfo& f : gif.frames) all.insert(all.end(), f.rgb.begin(), f.rgb.end());
        EXPECT_GE(LowestFramePsnr(all, Reference(), kRgbFrame), c.minPsnr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecordRoundTrip,
    ::testing::Values(RoundTrip{"H264TopDown", "out.mp4", "", false, "h264", 30},
                      RoundTrip{"H264BottomUp", "out.mp4", "--bottom-up", true, "h264", 30},
                      RoundTrip{"H264InMov", "out.mov", "--bitrate 2M", false, "h264", 30},
                      RoundTrip{"Hevc", "out.mp4", "--format hevc --bitrate 1M", false, "hevc", 30},
                      RoundTrip{"GifTopDown", "out.gif", "", false, "gif", 35},
                      RoundTrip{"GifBottomUp", "out.gif", "--bottom-up", true, "gif", 35}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A raw float file whose channel k carries a 440 Hz sine of amplitude
// 0.1 * (k + 1), so a mix-up of channels shows in their levels. (Layouts
// with a low-frequency channel, six channels and up, would filter its 440 Hz
// away, so the cases stay below that.)
// sampleFormat is ffmpeg's name for the raw format, f32le or s16le.
std::string WriteAudio(const ScratchDir& dir, int rate, int channels, double seconds, const std::string& sampleFormat) {
    std::string expressions;
    for (int k = 0; k < channels; ++k)
        expressions += (k ? "|" : "") + std::to_string(0.1 * (k + 1)) + "*sin(2*PI*440*t)";
    const std::string path = dir.File("audio.raw");
    RunCommand("ffmpeg -v error -f lavfi -i 'aevalsrc=" + expressions + ":s=" + std::to_string(rate) +
               ":d=" + std::to_string(seconds) + "' -f " + sampleFormat + " " + Quoted(path));
    return path;
}

struct AudioCase {
    const char* name;
    const char* format;
    int rate;
    int channels;
    double audioSeconds;  // the video lasts 1 s
    const char* sampleFormat;
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class RecordAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(RecordAudio, AddsAnAacTrackTimedByTheVideo) {
    const AudioCase& c = GetParam();
    ScratchDir dir;
    const std::string audio = WriteAudio(dir, c.rate, c.channels, c.audioSeconds, c.sampleFormat);
    const CliResult r = RunRecorder(dir,
                                    std::string("--size 320x240 --format ") + c.format + " --audio " + Quoted(audio) +
                                        " --audio-format " + c.sampleFormat +
                                        " --rate " + std::to_string(c.rate) + " --channels " +
                                        std::to_string(c.channels) + " - out.mp4",
                                    TestPattern(kWidth, kHeight, kFrames));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = dir.File("out.mp4");
    auto a = StreamFields(path, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(a["channels"], std::to_string(c.channels));
    // Audio beyond the last frame is left out; shorter audio is followed by
    // silence to the end of the video.
    EXPECT_NEAR(std::strtod(a["duration"].c_str(), nullptr), 1.0, 0.05);
    EXPECT_EQ(VideoFrames(path).size(), static_cast<size_t>(kFrames));

    const std::vector<float> samples = DecodedAudio(path);
    ASSERT_GE(samples.size(), static_cast<size_t>(c.channels) * c.rate / 4);
    const size_t frames = std::min(samples.size() / c.channels, static_cast<size_t>(c.audioSeconds * c.rate));
    for (int k = 0; k < c.channels; ++k) {
        double sum = 0;
        // Skip the encoder's start-up and end where levels ramp, and the
        // silence after shorter audio.
        const size_t from = frames / 10, to = frames - frames / 10;
        for (size_t i = from; i < to; ++i) sum += samples[i * c.channels + k] * samples[i * c.channels + k];
        const double rms = std::sqrt(sum / (to - from));
        EXPECT_NEAR(rms, 0.1 * (k + 1) / std::sqrt(2.0), 0.015) << "channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RecordAudio,
                         ::testing::Values(AudioCase{"StereoLongerThanVideo", "mp4", 44100, 2, 3.0, "f32le"},
                                           AudioCase{"MonoShorterThanVideo", "mp4", 48000, 1, 0.5, "f32le"},
                                           AudioCase{"FiveChannels", "mp4", 48000, 5, 1.0, "f32le"},
                                           AudioCase{"HevcStereo", "hevc", 32000, 2, 1.0, "f32le"},
                                           // Read as floats these would be noise at full scale.
                                           AudioCase{"Stereo16Bit", "mp4", 48000, 2, 1.0, "s16le"},
                                           AudioCase{"Mono16BitShorterThanVideo", "mp4", 22050, 1, 0.5, "s16le"}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

TEST(RecordTiming, FramesSitAtTheirFrameRateTimes) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--size 320x240 --fps 25 - out.mp4", TestPattern(kWidth, kHeight, 10));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ProbedFrame> frames = VideoFrames(dir.File("out.mp4"));
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i].time, i * 0.04, 0.002) << "frame " << i;
}

TEST(RecordTiming, GifDelaysFollowFrameRateOrFrameDuration) {
    // Three frames of one still picture: one frame shown for their time.
    struct Case {
        const char* options;
        int total;  // hundredths of a second
    } cases[] = {{"--fps 25", 12}, {"--fps 30", 10}, {"--fps 30 --frame-duration 0.5", 150}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const CliResult r =
            RunRecorder(dir, std::string("--size 32x24 ") + c.options + " - out.gif", TestPattern(32, 24, 3));
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        const GifInfo gif = DecodeGif(dir.File("out.gif"));
        ASSERT_TRUE(gif.ok) << gif.error;
        int total = 0;
        for (const GifFrameInfo& f : gif.frames) total += f.delay;
        EXPECT_EQ(total, c.total) << c.options;
    }
}

TEST(RecordOptionsReachTheEncoder, BitrateSetsTheFileSize) {
    ScratchDir dir;
    const std::string feed = TestPattern(kWidth, kHeight, kFrames);
    ASSERT_EQ(RunRecorder(dir, "--size 320x240 --bitrate 100k - low.mp4", feed).status, 0);
    ASSERT_EQ(RunRecorder(dir, "--size 320x240 --bitrate 3M - high.mp4", feed).status, 0);
    const double low = static_cast<double>(ReadFile(dir.File("low.mp4")).size());
    const double high = static_cast<double>(ReadFile(dir.File("high.mp4")).size());
    // One second of video: about 12.5 kB against 375 kB of payload.
    EXPECT_LT(low, 40000);
    EXPECT_GT(high, 4 * low);
}

TEST(RecordOptionsReachTheEncoder, KeyframeIntervalPlacesKeyFrames) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--demo --frames 75 --size 160x90 --keyframe-interval 1 -q out.mp4");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> keys;
    for (const ProbedFrame& f : VideoFrames(dir.File("out.mp4")))
        if (f.key) keys.push_back(f.time);
    ASSERT_GE(keys.size(), 3u);
    EXPECT_NEAR(keys[0], 0.0, 0.001);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 1.0 + 0.001);
}

TEST(RecordInputLimits, FramesOptionStopsEarly) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--size 320x240 --frames 12 - out.gif", TestPattern(kWidth, kHeight, kFrames));
    ASSERT_EQ(r.status, 0) << r.err;
    const GifInfo gif = DecodeGif(dir.File("out.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 12u);
}

TEST(RecordInputLimits, ReadsAFileAsWellAsAPipe) {
    ScratchDir dir;
    ASSERT_EQ(RunCommand(TestPattern(kWidth, kHeight, 5) + " > " + Quoted(dir.File("in.rgba"))), 0);
    const CliResult r = RunRecorder(dir, "--size 320x240 in.rgba out.mp4");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(dir.File("out.mp4"), &decoded));
    EXPECT_EQ(decoded.size(), 5 * kRgbFrame);
}

struct DemoCase {
    const char* name;
    const char* options;
    const char* output;
    size_t frames;
    const char* audioRate;  // empty: no audio track
    const char* audioChannels;
    const char* size;     // as the closing line gives them
    const char* seconds;
};

void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

class RecordDemo : public ::testing::TestWithParam<DemoCase> {};

TEST_P(RecordDemo, RecordsTheBuiltInAnimation) {
    const DemoCase& c = GetParam();
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, std::string("--demo ") + c.options + " " + c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    ExpectClosingLine(Lines(r.err)[0], std::string("wrote '") + c.output + "': " + std::to_string(c.frames) +
                                           " frames of " + c.size + ", " + c.seconds);
    const std::string path = dir.File(c.output);
    EXPECT_EQ(VideoFrames(path).size(), c.frames);
    auto a = StreamFields(path, "a:0");
    EXPECT_EQ(a["sample_rate"], c.audioRate);
    EXPECT_EQ(a["channels"], c.audioChannels);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RecordDemo,
    ::testing::Values(DemoCase{"Gif", "--frames 8 --size 96x64", "demo.gif", 8, "", "", "96x64", "0.27 s"},
                      DemoCase{"Mp4WithTone", "--frames 15 --size 160x90", "demo.mp4", 15, "48000", "2", "160x90",
                               "0.50 s"},
                      DemoCase{"HevcMonoTone", "--frames 10 --size 160x90 --format hevc --rate 22050 --channels 1",
                               "demo.mp4", 10, "22050", "1", "160x90", "0.33 s"},
                      DemoCase{"ThreeSecondsByDefault", "--size 64x36 --fps 10", "demo.gif", 30, "", "", "64x36",
                               "3.00 s"}),
    [](const ::testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });

TEST(RecordHelp, PrintsUsageOnStandardOutput) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: halvix-record", 0), 0u) << r.out;
    for (const char* option : {"--bottom-up", "-y ", "-n ", "--audio-format f32le|s16le", "--version", "SIGTERM",
                               "SIGHUP", "130, 143 or 129", "8192", "65535"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err, "");
}

TEST(RecordHelp, VersionIsTheLibraryHeaders) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("halvix-record ") + HALVIX_VERSION_STRING + "\n");
    EXPECT_EQ(r.err, "");
}

// What is in the folder besides the harness's own file: a temporary file
// left behind would show here.
std::vector<std::string> FolderEntries(const ScratchDir& dir) {
    std::string listing;
    RunCommand("ls -A " + Quoted(dir.path()) + " | grep -v '^recorder-stderr.txt$'", &listing);
    return Lines(listing);
}

TEST(RecordReplace, AnExistingFileIsReplacedOnlyByACompleteOne) {
    ScratchDir dir;
    const std::string path = dir.File("clip.mp4");
    ASSERT_EQ(RunRecorder(dir, "--size 64x48 - clip.mp4", TestPattern(64, 48, 5)).status, 0);
    RunCommand("chmod 640 " + Quoted(path));

    // Refused without -y, and failing with it: the old file stays as it was.
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 - clip.mp4", TestPattern(64, 48, 3)).status, 1);
    CliResult r = RunRecorder(dir, "-y --size 64x48 - clip.mp4", "true");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "halvix-record: no frames in standard input; 'clip.mp4' is unchanged\n");
    EXPECT_EQ(VideoFrames(path).size(), 5u);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"clip.mp4"});

    // Input that ends partway through a frame records the complete frames,
    // but a run that exits 1 replaces nothing.
    r = RunRecorder(dir, "-y --size 64x48 - clip.mp4", TestPattern(64, 48, 3) + "; head -c 100 /dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "halvix-record: input ends partway through frame 4 (12188 of 12288 bytes missing); 'clip.mp4' is "
              "unchanged\n");
    EXPECT_EQ(VideoFrames(path).size(), 5u);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"clip.mp4"});

    // Complete: replaced, with the old file's permissions.
    r = RunRecorder(dir, "-y --size 64x48 - clip.mp4", TestPattern(64, 48, 3));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    ExpectClosingLine(Lines(r.err)[0], "wrote 'clip.mp4': 3 frames of 64x48, 0.10 s");
    EXPECT_EQ(VideoFrames(path).size(), 3u);
    std::string mode;
    RunCommand("stat -c %a " + Quoted(path), &mode);
    EXPECT_EQ(mode, "640\n");
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"clip.mp4"});
}

// --format makes any name hold that format; ffprobe reads the contents,
// whatever the name.
TEST(RecordFormatOption, AnyFileNameTakesTheNamedFormat) {
    struct Case {
        const char* options;
        const char* output;
        const char* codec;
    } cases[] = {
        {"--format mp4", "clip.bin", "h264"},
        {"--format hevc", "clip", "hevc"},
        {"--format gif", "clip.mp4", "gif"},
        {"--format mp4", "picture.gif", "h264"},
        {"--format mp4", "dir.v2/clip", "h264"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunCommand("mkdir " + Quoted(dir.File("dir.v2")));
        const CliResult r =
            RunRecorder(dir, std::string("--size 64x48 ") + c.options + " - " + c.output, TestPattern(64, 48, 4));
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        ExpectClosingLine(Lines(r.err)[0], std::string("wrote '") + c.output + "': 4 frames of 64x48, 0.13 s");
        EXPECT_EQ(StreamFields(dir.File(c.output), "v:0")["codec_name"], c.codec) << c.output;
        EXPECT_EQ(FramesRecorded(dir.File(c.output)), 4u) << c.output;
        std::string hidden;
        RunCommand("find " + Quoted(dir.path()) + " -name '.*halvix*'", &hidden);
        EXPECT_EQ(hidden, "") << c.output;
    }
}

// A rate under 1 is recorded as asked: the frames sit at its times, nothing
// reports it replaced, and the encoder spends the bits a second asked for
// (the same bits a frame as twice the rate at twice the bitrate).
TEST(RecordTiming, RatesUnderOneAreRecordedAsGiven) {
    ScratchDir dir;
    const std::string feed = TestPattern(kWidth, kHeight, 60);
    const CliResult half = RunRecorder(dir, "--size 320x240 --fps 0.5 --bitrate 50k --keyframe-interval 4 - half.mp4", feed);
    ASSERT_EQ(half.status, 0) << half.err;
    ASSERT_EQ(Lines(half.err).size(), 1u) << half.err;
    ExpectClosingLine(Lines(half.err)[0], "wrote 'half.mp4': 60 frames of 320x240, 2:00.00");
    const std::vector<ProbedFrame> frames = VideoFrames(dir.File("half.mp4"));
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].time, 2.0 * static_cast<double>(i), 0.001) << i;
        EXPECT_EQ(frames[i].key, i % 2 == 0) << i;  // every 4 s
    }
    ASSERT_EQ(RunRecorder(dir, "--size 320x240 --fps 1 --bitrate 100k --keyframe-interval 2 - one.mp4", feed).status, 0);
    const double halfBytes = static_cast<double>(ReadFile(dir.File("half.mp4")).size());
    const double oneBytes = static_cast<double>(ReadFile(dir.File("one.mp4")).size());
    EXPECT_NEAR(halfBytes / oneBytes, 1.0, 0.03);
}

// "-" is standard output and takes a GIF; a pipe's closing line has no size.
TEST(RecordToStandardOutput, DashWritesAGif) {
    ScratchDir dir;
    const CliResult piped = RunRecorder(dir, "--size 64x48 - -", TestPattern(64, 48, 4));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "halvix-record: wrote standard output: 4 frames of 64x48, 0.13 s\n");
    WriteFile(dir.File("piped.gif"), std::vector<uint8_t>(piped.out.begin(), piped.out.end()));
    const GifInfo gif = DecodeGif(dir.File("piped.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.frames.size(), 4u);
    EXPECT_EQ(FramesRecorded(dir.File("piped.gif")), 4u);

    // Redirected to a file, the size is known (and a repeated picture
    // lengthens the frame before it, which a pipe cannot go back to).
    const CliResult redirected = RunRecorder(dir, "--size 64x48 - - > file.gif", TestPattern(64, 48, 4));
    ASSERT_EQ(redirected.status, 0) << redirected.err;
    ASSERT_EQ(Lines(redirected.err).size(), 1u) << redirected.err;
    ExpectClosingLine(Lines(redirected.err)[0], "wrote standard output: 4 frames of 64x48, 0.13 s");
    EXPECT_EQ(FramesRecorded(dir.File("file.gif")), 4u);
}

// The names of descriptors the shell opened are written, not refused as
// existing files; an MP4 still needs a name that chooses the container.
TEST(RecordToStandardOutput, DescriptorNamesAreWrittenAsTheyAre) {
    ScratchDir dir;
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const CliResult r =
            RunRecorder(dir, std::string("--size 64x48 --format gif - ") + name + " > out.gif", TestPattern(64, 48, 4));
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(FramesRecorded(dir.File("out.gif")), 4u) << name;
    }
    const CliResult mp4 = RunRecorder(dir, "--size 64x48 --format mp4 - /dev/stdout > out.mp4", TestPattern(64, 48, 4));
    EXPECT_EQ(mp4.status, 1);
    EXPECT_EQ(mp4.err,
              "halvix-record: cannot write an MP4 to the descriptor '/dev/stdout': its name must end in .mp4, .m4v "
              "or .mov, which is how the library chooses the container\n");
}

// RGB of 3 bytes a pixel read as RGBA fits the size whenever its length is a
// multiple of 4 frames: the recorder says so, and the closing line shows the
// 3/4 of the frames it made of them.
TEST(RecordInputLayout, WarnsOfThreeBytesAPixel) {
    struct Case {
        const char* pixelFormat;
        bool warned;
        int frames;
    } cases[] = {{"rgba", false, 8}, {"bgra", false, 8}, {"rgb24", true, 6}, {"bgr24", true, 6}, {"gray", false, 2}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string feed = "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 8 -f rawvideo "
                                 "-pix_fmt " + std::string(c.pixelFormat) + " -";
        const CliResult r = RunRecorder(dir, "--size 320x240 - out.mp4", feed);
        EXPECT_EQ(r.status, 0) << c.pixelFormat << ": " << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), c.warned ? 2u : 1u) << c.pixelFormat << ": " << r.err;
        if (c.warned) {
            EXPECT_EQ(lines[0],
                      "halvix-record: warning: the frames look like 3 bytes a pixel (rgb24 or bgr24), not RGBA's 4; "
                      "give ffmpeg -pix_fmt rgba");
        }
        ExpectClosingLine(lines.back(), "wrote 'out.mp4': " + std::to_string(c.frames) + " frames of 320x240, " +
                                            (c.frames == 8 ? "0.27 s" : c.frames == 6 ? "0.20 s" : "0.07 s"));
    }
}

}  // namespace
}  // namespace hx::test
