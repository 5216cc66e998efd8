// MP4 and HEVC recordings through the C API, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "decoders.h"
#include "pictures.h"
#include "halvix.h"
#include "probe.h"
#include "recording_waiter.h"
#include "test_files.h"

namespace hx::test {
namespace {

// Makes short recordings through the C API and holds the finished files against what was
// committed. A test fills a Settings, and Create opens a recorder that reports to a
// RecordingWaiter. Frames and samples follow with host times in nanoseconds, and Finish must come
// before the file is inspected, since it waits for the completion callback. ffprobe then gives the
// streams and frame times, and decoding through ffmpeg gives pixels and sound. The waiter is
// handed over by address, so it has to outlive the recording.
enum class Codec { H264, HEVC };

// Passed to the create call in this order. A sampleRate of 0 means no audio track, even when
// channels keeps its 2. The key frame interval counts in seconds: 1 at 30 fps is checked below as
// at most 30 frames between key frames.
struct Settings {
    Codec codec = Codec::H264;
    int width = 160;
    int height = 120;
    float fps = 30;
    int bitrate = 1000000;
    int keyframeInterval = 1;
    int sampleRate = 48000;
    int channels = 2;
};

// Both create functions share one signature, so a single pointer serves either codec. The waiter
// goes along as the callback's context. Not every test checks the handle for null before using it.
RecorderHandle Create(const Settings& s, const std::string& path, RecordingWaiter* waiter) {
    auto create = s.codec == Codec::H264 ? HXCreateMP4Recorder : HXCreateHEVCRecorder;
    return create(s.width, s.height, s.fps, s.bitrate, s.keyframeInterval, s.sampleRate, s.channels, path.c_str(),
                  RecordingWaiter::Callback, waiter);
}

// Four bytes a pixel, opaque, with no row padding. A plain picture looks the same either way up,
// so callers can commit it without BottomUp.
std::vector<uint8_t> Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p;
    for (int i = 0; i < width * height; ++i) p.insert(p.end(), {r, g, b, 255});
    return p;
}

// Waits for the one completion of a recording.
Completion Finish(RecorderHandle r, RecordingWaiter* waiter) {
    HXFinishWriting(r);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a Completion.
    EXPECT_TRUE(waiter->WaitFor(1, std::chrono::seconds(120))) << "no completion callback";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second callback would show here
    auto all = waiter->completions();
    EXPECT_EQ(all.size(), 1u);
    // After a timeout the list may be empty, and indexing it would be undefined. The failure is
    // already recorded, so a default Completion is enough.
    return all.empty() ? Completion{} : all[0];
}

// Forty frames with their sound, about 1.33 s, which is long enough to need a second key frame at
// an interval of one second.
TEST(Mp4Recording, StreamsHoldWhatWasCommitted) {
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        SCOPED_TRACE(codec == Codec::H264 ? "H.264" : "HEVC");
        ScratchDir dir;
        Settings s;
        s.codec = codec;
        const std::string path = dir.File("streams.mp4");
        RecordingWaiter waiter;
        RecorderHandle r = Create(s, path, &waiter);
        ASSERT_NE(r, nullptr);
        // Zeroed first, so a call that leaves them untouched fails the checks.
        int w = 0, h = 0;
        HXFrameSize(r, &w, &h);
        EXPECT_EQ(w, 160);
        EXPECT_EQ(h, 120);
        // A host clock far from zero, frames 1/30 s apart, audio in 1/30 s blocks.
        const int64_t start = 5'000'000'000;
        const int frames = 40;
        // 48000 / 30 = 1600 samples for each of two interleaved channels, 3200 floats a block.
        std::vector<float> block(1600 * 2);
        for (size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
        for (int i = 0; i < frames; ++i) {
            // The red level climbs by 6 a frame and ends at 39 * 6 = 234, so it never wraps within
            // a byte.
            std::vector<uint8_t> f = Solid(160, 120, static_cast<uint8_t>(i * 6), 100, 200);
            // The product is computed as int before it is widened. Frame 39 gives 1,299,999,987,
            // which fits, but an index of 65 or more would overflow, so a longer run needs an LL
            // suffix as in the other tests.
            const int64_t t = start + i * 33'333'333;
            HXCommitFrame(r, f.data(), t);
            // The count is of floats over both channels, 3200 here, not of samples per channel.
            HXCommitSamples(r, block.data(), static_cast<int>(block.size()), t);
        }
        Completion done = Finish(r, &waiter);
        ASSERT_TRUE(done.hadPath);
        EXPECT_EQ(done.path, path);

        auto video = StreamInfo(path, "v:0");
        EXPECT_EQ(video["codec_name"], codec == Codec::H264 ? "h264" : "hevc");
        EXPECT_EQ(video["profile"], codec == Codec::H264 ? "High" : "Main");
        EXPECT_EQ(video["codec_tag_string"], codec == Codec::H264 ? "avc1" : "hvc1");
        EXPECT_EQ(video["width"], "160");
        EXPECT_EQ(video["height"], "120");
        EXPECT_EQ(video["pix_fmt"], "yuv420p");
        EXPECT_EQ(video["color_space"], "bt709");
        EXPECT_EQ(video["color_range"], "tv");
        EXPECT_EQ(video["nb_read_frames"], std::to_string(frames));

        auto times = FrameEntries(path, "v:0");
        // Must stop the test on a mismatch, as the loop below indexes times up to frames.
        ASSERT_EQ(times.size(), static_cast<size_t>(frames));
        int sinceKey = 0;
        for (int i = 0; i < frames; ++i) {
            // File times count from the first frame, not from the host's 5 s: frame 30 is expected
            // near 1.0 s.
            EXPECT_NEAR(times[i].time, i * 0.033333333, 0.002) << "frame " << i;
            // Counts frames since the last key frame. With keys at 0 and 30 it peaks at 29 and
            // passes; a key frame one later would bring it to 30 and fail.
            sinceKey = times[i].key ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 30) << "key frames at most 30 frames apart";
        }
        // Needed on its own, since the loop would accept a first frame that is no key frame.
        EXPECT_TRUE(times[0].key);

        auto audio = StreamInfo(path, "a:0");
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_EQ(audio["channels"], "2");
        // 40 * 1600 / 48000 = 1.333 s. The tolerance leaves room for one AAC frame, 1024 / 48000 =
        // 0.021 s.
        EXPECT_NEAR(std::stod(audio["duration"]), frames * 1600 / 48000.0, 0.03);
    }
}

// Recordings shorter than the encoder's reordering delay: libx265 leaves
// their decoding times to whatever its memory held, at times a time the
// file cannot take. Which bytes its memory holds depends on the host's
// heap; run under valgrind (a test of its own), the times are seen never
// to be read.
TEST(Mp4Recording, RecordingsOfAFewPicturesAreWritten) {
    struct Case {
        Codec codec;
        int frames;
        bool same;  // every picture the same
    } cases[] = {{Codec::HEVC, 2, true},  {Codec::HEVC, 1, true},  {Codec::HEVC, 3, false}, {Codec::HEVC, 4, true},
                 {Codec::HEVC, 5, false}, {Codec::H264, 1, true},  {Codec::H264, 2, true},  {Codec::H264, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.codec == Codec::H264 ? "H.264, " : "HEVC, ") + std::to_string(c.frames) +
                     (c.same ? " same pictures" : " pictures"));
        ScratchDir dir;
        Settings s;
        s.codec = c.codec;
        s.width = 64;
        s.height = 48;
        s.sampleRate = 0;
        s.channels = 0;
        s.fps = 10;
        const std::string path = dir.File("few.mp4");
        RecordingWaiter waiter;
        RecorderHandle r = Create(s, path, &waiter);
        ASSERT_NE(r, nullptr);
        for (int i = 0; i < c.frames; ++i) {
            // Differing pictures step by 40, so the longest such case, five frames, reaches 160
            // and stays within a byte.
            const uint8_t level = c.same ? 90 : static_cast<uint8_t>(40 * i);
            std::vector<uint8_t> f = Solid(64, 48, level, 100, 200);
            HXCommitFrame(r, f.data(), i * 100'000'000LL);
        }
        const Completion done = Finish(r, &waiter);
        ASSERT_TRUE(done.hadPath);
        const std::vector<FrameEntry> frames = FrameEntries(path, "v:0");
        ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i) EXPECT_NEAR(frames[i].time, i * 0.1, 0.001) << "frame " << i;
    }
}

// An asymmetric picture, so that a vertical flip or an exchange of red and blue shows up in the
// decoded pixels.
TEST(Mp4Recording, PictureIsUprightWithItsColours) {
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        SCOPED_TRACE(codec == Codec::H264 ? "H.264" : "HEVC");
        ScratchDir dir;
        Settings s;
        s.codec = codec;
        s.width = 64, s.height = 48, s.sampleRate = 0;
        // A red band over the top quarter of the picture, blue below.
        std::vector<uint8_t> upright = Solid(64, 48, 20, 40, 220);
        // The first 64 * 12 * 4 bytes are the top 12 of 48 rows. Only three bytes of each pixel
        // are set, which leaves alpha at 255.
        for (size_t i = 0; i < 64 * 12 * 4; i += 4) upright[i] = 230, upright[i + 1] = 20, upright[i + 2] = 30;
        // The recorder takes rows bottom first, so the picture is turned over before it is
        // committed.
        std::vector<uint8_t> host = BottomUp(upright, 64, 48);
        const std::string path = dir.File("upright.mp4");
        RecordingWaiter waiter;
        RecorderHandle r = Create(s, path, &waiter);
        for (int i = 0; i < 5; ++i) HXCommitFrame(r, host.data(), i * 33'333'333LL);
        ASSERT_TRUE(Finish(r, &waiter).hadPath);
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(DecodeToRgb(path, &rgb));
        ASSERT_GE(rgb.size(), 64u * 48 * 3);
        auto pixel = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * 64 + x) * 3]; };
        // Rows 2 and 8 lie inside the red band, rows 0 to 11, and 20 and 45 well inside the blue.
        // Staying off the border and using wide limits allows for lossy coding and halved colour
        // resolution.
        for (int y : {2, 8}) {
            const uint8_t* p = pixel(32, y);
            EXPECT_GT(p[0], 180) << "row " << y;
            EXPECT_LT(p[2], 80) << "row " << y;
        }
        for (int y : {20, 45}) {
            const uint8_t* p = pixel(32, y);
            EXPECT_LT(p[0], 80) << "row " << y;
            EXPECT_GT(p[2], 170) << "row " << y;
        }
    }
}

// Pictures in 4:2:0 store colour at half size both ways, which does not divide evenly at 33x17.
// The frames must still all arrive.
TEST(Mp4Recording, OddSizesAreRecorded) {
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        ScratchDir dir;
        Settings s;
        s.codec = codec;
        s.width = 33, s.height = 17, s.sampleRate = 0;
        const std::string path = dir.File("odd.mp4");
        RecordingWaiter waiter;
        RecorderHandle r = Create(s, path, &waiter);
        std::vector<uint8_t> f = Solid(33, 17, 90, 160, 30);
        for (int i = 0; i < 3; ++i) HXCommitFrame(r, f.data(), i * 40'000'000LL);
        ASSERT_TRUE(Finish(r, &waiter).hadPath);
        auto video = StreamInfo(path, "v:0");
        // Either the exact size or the next even one.
        EXPECT_TRUE(video["width"] == "33" || video["width"] == "34") << video["width"];
        EXPECT_TRUE(video["height"] == "17" || video["height"] == "18") << video["height"];
        EXPECT_EQ(video["nb_read_frames"], "3");
    }
}

// The first time, in seconds, at which decoded audio exceeds a threshold.
double AudioOnset(const std::string& path) {
    ScratchDir dir;
    const std::string raw = dir.File("a.raw");
    // Mixed to one channel of 16-bit little-endian samples, so two bytes make one sample whatever
    // the source's channel count.
    RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a:0 -ac 1 -f s16le '" + raw + "'");
    std::string pcm = ReadFile(raw);
    auto info = StreamInfo(path, "a:0");
    // Raw PCM carries no times, so the stream's own start is added back to make the result
    // comparable with frame times.
    const double start = info.count("start_time") ? std::stod(info["start_time"]) : 0.0;
    const double rate = std::stod(info["sample_rate"]);
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        // Going through uint8_t keeps a low byte of 0x80 or more from being sign-extended over the
        // high byte.
        int16_t v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8));
        // About 9% of full scale, to pass over faint coding noise. The byte index is halved to a
        // sample index: byte 96000 is sample 48000, 1 s at 48 kHz.
        if (std::abs(v) > 3000) return start + static_cast<double>(i / 2) / rate;
    }
    return -1;
}

// Black and silence for 30 frames, then white and a 440 Hz tone from the same host time, so both
// onsets should fall at 1 s.
TEST(Mp4Recording, ToneAndPictureChangeTogether) {
    ScratchDir dir;
    Settings s;
    s.width = 96, s.height = 64, s.channels = 1;
    const std::string path = dir.File("sync.mp4");
    RecordingWaiter waiter;
    RecorderHandle r = Create(s, path, &waiter);
    const int64_t start = 7'000'000'000;
    std::vector<uint8_t> black = Solid(96, 64, 0, 0, 0), white = Solid(96, 64, 255, 255, 255);
    std::vector<float> block(1600);
    for (int i = 0; i < 60; ++i) {
        const bool after = i >= 30;
        const int64_t t = start + i * 33'333'333LL;
        HXCommitFrame(r, after ? white.data() : black.data(), t);
        // The phase runs on i * 1600 + k, so the tone continues across blocks without a jump at
        // their borders.
        for (int k = 0; k < 1600; ++k)
            block[k] = after ? 0.8f * std::sin(2 * 3.14159265f * 440.0f * (i * 1600 + k) / 48000.0f) : 0.0f;
        HXCommitSamples(r, block.data(), 1600, t);
    }
    ASSERT_TRUE(Finish(r, &waiter).hadPath);

    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodeToRgb(path, &rgb));
    auto times = FrameEntries(path, "v:0");
    const size_t frameBytes = 96 * 64 * 3;
    // One decoded picture per listed frame, which is what lets picture i take its time from
    // times[i] below.
    ASSERT_EQ(rgb.size(), frameBytes * times.size());
    double videoOnset = -1;
    // Looks at one byte per picture: offset 9216 of 18432, the first pixel of row 32. That is
    // enough, as the pictures are plain.
    for (size_t i = 0; i < times.size(); ++i)
        if (rgb[i * frameBytes + frameBytes / 2] > 128) {
            videoOnset = times[i].time;
            break;
        }
    const double audioOnset = AudioOnset(path);
    ASSERT_GE(videoOnset, 0);
    ASSERT_GE(audioOnset, 0);
    EXPECT_NEAR(videoOnset, 1.0, 0.002);
    // Tighter than a frame period of 0.033 s, so sound that is a whole picture off fails.
    EXPECT_NEAR(audioOnset, videoOnset, 0.025);
}

TEST(Mp4Recording, TestClipAt720pKeepsItsDetail) {
    ScratchDir dir;
    const std::string clip = dir.File("clip.rgba");
    // Going through rgb24 first drops any alpha, so the rgba output is opaque throughout.
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 30 "
                         "-vf format=rgb24,format=rgba -f rawvideo '" + clip + "'"),
              0);
    const std::string source = ReadFile(clip);
    const size_t frameBytes = 1280 * 720 * 4;
    ASSERT_EQ(source.size(), frameBytes * 30);
    Settings s;
    s.width = 1280, s.height = 720, s.bitrate = 5000000, s.keyframeInterval = 2, s.sampleRate = 0;
    const std::string path = dir.File("clip.mp4");
    RecordingWaiter waiter;
    RecorderHandle r = Create(s, path, &waiter);
    std::vector<uint8_t> rgbSource;
    for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> upright(source.begin() + i * frameBytes, source.begin() + (i + 1) * frameBytes);
        std::vector<uint8_t> host = BottomUp(upright, 1280, 720);
        HXCommitFrame(r, host.data(), i * 33'333'333LL);
        // The reference stays upright and loses its alpha, to match the layout DecodeToRgb gives
        // back.
        for (size_t p = 0; p < upright.size(); p += 4) rgbSource.insert(rgbSource.end(), {upright[p], upright[p + 1], upright[p + 2]});
    }
    ASSERT_TRUE(Finish(r, &waiter).hadPath);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeToRgb(path, &decoded));
    // The comparison below reads both buffers over one length, so they have to be equally long.
    ASSERT_EQ(decoded.size(), rgbSource.size());
    // With a peak of 255, 35 dB is a mean squared error of about 20.6, or some 4.5 levels per
    // byte.
    EXPECT_GE(Psnr(decoded.data(), rgbSource.data(), decoded.size()), 35.0);
}

// Samples are committed all the same, and the recorder has to ignore them without losing a frame
// or failing.
TEST(Mp4Recording, WithoutAudioTheFileHasOnlyVideo) {
    ScratchDir dir;
    Settings s;
    s.sampleRate = 0;
    const std::string path = dir.File("silent.mp4");
    RecordingWaiter waiter;
    RecorderHandle r = Create(s, path, &waiter);
    std::vector<uint8_t> f = Solid(160, 120, 1, 2, 3);
    std::vector<float> samples(960, 0.5f);
    for (int i = 0; i < 4; ++i) {
        HXCommitFrame(r, f.data(), i * 40'000'000LL);
        HXCommitSamples(r, samples.data(), 960, i * 40'000'000LL);
    }
    ASSERT_TRUE(Finish(r, &waiter).hadPath);
    EXPECT_TRUE(StreamInfo(path, "a").empty());
    EXPECT_EQ(StreamInfo(path, "v:0")["nb_read_frames"], "4");
}

TEST(Mp4Recording, FailuresReportOneNullPath) {
    ScratchDir dir;
    mkdir(dir.File("folder.mp4").c_str(), 0755);
    // Writes to /dev/full fail with no space left, while opening it succeeds. The link gives it a
    // name ending in .mp4, so the extension is not what fails.
    ASSERT_EQ(symlink("/dev/full", dir.File("full.mp4").c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        int frames;
    };
    const Case cases[] = {
        {"missing directory", dir.File("no/such/x.mp4"), 3},
        {"path is a directory", dir.File("folder.mp4"), 3},
        {"full disk", dir.File("full.mp4"), 30},
        {"no frame", dir.File("empty.mp4"), 0},
        {"extension it cannot write", dir.File("clip.xyz"), 3},
        {"empty path", "", 3},
    };
    std::vector<uint8_t> f = Solid(160, 120, 200, 10, 10);
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Settings s;
            s.codec = codec;
            RecordingWaiter waiter;
            RecorderHandle r = Create(s, c.path, &waiter);
            // Even a hopeless path yields a handle: the error arrives only through the completion,
            // and Finish checks that there is exactly one.
            ASSERT_NE(r, nullptr);
            for (int i = 0; i < c.frames; ++i) HXCommitFrame(r, f.data(), i * 33'333'333LL);
            Completion done = Finish(r, &waiter);
            EXPECT_FALSE(done.hadPath);
        }
    }
}

}  // namespace
}  // namespace hx::test
