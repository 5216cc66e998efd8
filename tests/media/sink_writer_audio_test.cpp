// Sound through the writer: format, timing against the picture, re-sync on
// gaps and drift, and interleaving across blocks. The pictures are written
// first and end before the sound (which would otherwise be filled with
// silence to their end); the sound that follows them at once is all kept.
#include <gtest/gtest.h>

#include <cmath>

#include "media_test_support.h"

namespace hx::media::test {
namespace {

constexpr LONGLONG kMs = 10000;  // 100-ns units
constexpr LONGLONG kOrigin = 50000000;  // host time of the first picture

struct Recording {
    WriterSetup setup;
    Writer writer;
    ComRef<RecordingCallback> cb = NewCallback();
};

void Start(Recording* r, const char* name, UINT32 rate, UINT32 channels) {
    r->setup.path = TempPath(std::string(name) + ".mp4");
    r->setup.sample_rate = rate;
    r->setup.channels = channels;
    ASSERT_EQ(OpenWriter(r->setup, r->cb.get(), &r->writer), S_OK);
    ASSERT_NE(r->writer.audio, 0xFFFFFFFFu);
}

// Pictures every 100 ms from the origin to `until_ms`.
void WritePictures(Recording* r, int from_ms, int until_ms, uint8_t level = 0) {
    auto f = SolidFrame(r->setup.width, r->setup.height, level, level, level);
    for (int t = from_ms; t <= until_ms; t += 100)
        ASSERT_EQ(WriteFrame(r->writer, f, r->setup.width, r->setup.height, kOrigin + t * kMs), S_OK);
}

void Finish(Recording* r) {
    ASSERT_EQ(r->writer.sink->Finalize(), S_OK);
    ASSERT_TRUE(r->cb->WaitForFinalize());
    ASSERT_EQ(r->cb->status(), S_OK);
}

// Mean absolute value of one channel over [from, to) seconds.
double Level(const std::vector<int16_t>& pcm, int channels, int rate, int channel, double from, double to) {
    size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    size_t frames = pcm.size() / static_cast<size_t>(channels);
    b = std::min(b, frames);
    if (a >= b) return 0;
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += std::abs(pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)]);
    return sum / static_cast<double>(b - a);
}

// First frame whose value passes the threshold, in seconds.
double Onset(const std::vector<int16_t>& pcm, int channels, int rate) {
    for (size_t i = 0; i < pcm.size(); ++i)
        if (std::abs(pcm[i]) > 3000) return static_cast<double>(i / static_cast<size_t>(channels)) / rate;
    return -1;
}

// Decoders hand out whole AAC frames of 1024 samples; the last may carry
// up to a frame of padding past the sound written.
void ExpectSeconds(size_t frames, int rate, double expected, double tolerance) {
    double got = static_cast<double>(frames) / rate;
    EXPECT_GE(got, expected - tolerance);
    EXPECT_LE(got, expected + 1024.0 / rate + tolerance);
}

struct FormatCase {
    UINT32 rate, channels;
    UINT32 file_rate;  // the rate the file carries: AAC's next one up from an odd rate
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.channels << " channels"; }

// Upward zero crossings per second of one channel: the tone's pitch.
double Pitch(const std::vector<int16_t>& pcm, int channels, int rate, double from, double to) {
    size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    int crossings = 0;
    for (size_t i = a + 1; i < b && i * static_cast<size_t>(channels) < pcm.size(); ++i)
        if (pcm[(i - 1) * static_cast<size_t>(channels)] < 0 && pcm[i * static_cast<size_t>(channels)] >= 0)
            ++crossings;
    return crossings / (to - from);
}

class SinkWriterAudioFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SinkWriterAudioFormat, AacAtTheRateChannelsAndLengthWritten) {
    const FormatCase c = GetParam();
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, "format", c.rate, c.channels));
    ASSERT_NO_FATAL_FAILURE(WritePictures(&r, 0, 300));
    // 400 ms in 20 ms blocks.
    const size_t block = c.rate / 50;
    for (int i = 0; i < 20; ++i) {
        auto tone = Tone(block, static_cast<int>(c.channels), static_cast<int>(c.rate), 440, block * i);
        ASSERT_EQ(WriteAudio(r.writer, tone.data(), tone.size(), kOrigin + i * 20 * kMs), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));

    Probe p = ProbeFile(r.setup.path);
    const auto* a = p.Stream("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at("codec_name"), "aac");
    EXPECT_EQ(ToDouble(*a, "sample_rate"), c.file_rate);
    EXPECT_EQ(ToDouble(*a, "channels"), c.channels);
    EXPECT_NEAR(ToDouble(*a, "start_time"), 0.0, 0.005);
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    ASSERT_EQ(channels, static_cast<int>(c.channels));
    const int rate = static_cast<int>(c.file_rate);
    ExpectSeconds(pcm.size() / c.channels, rate, 0.4, 0.002);
    EXPECT_GT(Level(pcm, channels, rate, channels - 1, 0.1, 0.3), 5000);
    // The encoder's priming plays in place of the first 1024 frames of sound.
    const double primed = 1024.0 / rate;
    EXPECT_NEAR(Pitch(pcm, channels, rate, primed + 0.02, 0.35), 440, 10);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterFormats, SinkWriterAudioFormat,
                         ::testing::Values(FormatCase{48000, 2, 48000}, FormatCase{44100, 1, 44100},
                                           FormatCase{8000, 1, 8000}, FormatCase{96000, 2, 96000},
                                           FormatCase{22050, 6, 22050}, FormatCase{48000, 8, 48000},
                                           FormatCase{11000, 1, 11025}, FormatCase{50000, 2, 64000}),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                             return std::to_string(i.param.rate) + "Hz" + std::to_string(i.param.channels) + "ch";
                         });

// A tone that starts at the same host time as the picture turns white must
// decode together with it.
TEST(SinkWriterAudio, ToneLinesUpWithPicture) {
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, "sync", 48000, 1));
    auto dark = SolidFrame(64, 48, 0, 0, 0), light = SolidFrame(64, 48, 255, 255, 255);
    const int change_frame = 15;
    for (int i = 0; i < 30; ++i) {
        LONGLONG t = kOrigin + i * 333333LL;
        ASSERT_EQ(WriteFrame(r.writer, i < change_frame ? dark : light, 64, 48, t), S_OK);
    }
    const LONGLONG change = change_frame * 333333LL;  // from the origin
    // 10 ms blocks; silence before the change, the tone from it.
    const size_t block = 480;
    for (int i = 0; i < 100; ++i) {
        LONGLONG t = i * 10 * kMs;
        std::vector<int16_t> v(block, 0);
        for (size_t k = 0; k < block; ++k) {
            LONGLONG at = t + static_cast<LONGLONG>(k) * 10000000 / 48000;
            if (at >= change) v[k] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * (at - change) / 1e7));
        }
        ASSERT_EQ(WriteAudio(r.writer, v.data(), v.size(), kOrigin + t), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));

    Probe p = ProbeFile(r.setup.path);
    auto frames = p.Frames("video");
    ASSERT_EQ(frames.size(), 30u);
    std::vector<uint8_t> rgb = DecodeRgb(r.setup.path);
    ASSERT_EQ(rgb.size(), size_t{64} * 48 * 3 * 30);
    double picture_change = -1;
    for (size_t i = 0; i < 30; ++i) {
        if (rgb[i * 64 * 48 * 3 + 64 * 24 * 3 + 32 * 3] > 128) {
            picture_change = ToDouble(*frames[i], "pts_time");
            break;
        }
    }
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    double sound_change = Onset(pcm, channels, 48000);
    ASSERT_GE(picture_change, 0);
    ASSERT_GE(sound_change, 0);
    EXPECT_NEAR(sound_change, picture_change, 0.025);
    EXPECT_NEAR(picture_change, change / 1e7, 0.001);
}

// Sound stamped before the first picture is cut off at it.
TEST(SinkWriterAudio, SoundBeforeFirstPictureIsTrimmed) {
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, "trim", 48000, 1));
    ASSERT_NO_FATAL_FAILURE(WritePictures(&r, 0, 400));
    // 10 ms blocks from 100 ms before the first picture to 500 ms after;
    // silent until 200 ms after it.
    for (int ms = -100; ms < 500; ms += 10) {
        auto v = ms >= 200 ? Tone(480, 1, 48000, 500) : std::vector<int16_t>(480, 0);
        ASSERT_EQ(WriteAudio(r.writer, v.data(), v.size(), kOrigin + ms * kMs), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    ExpectSeconds(pcm.size(), 48000, 0.5, 0.002);
    EXPECT_NEAR(Onset(pcm, channels, 48000), 0.2, 0.003);
}

// Times that stray from the sample count: within 40 ms they are ignored,
// beyond it the sound is re-synchronised (a gap filled, an overlap dropped).
struct ClockCase {
    const char* name;
    int blocks;
    int step_us[2];      // alternating spacing of the blocks' times
    double duration;     // seconds of sound in the file
    double tolerance;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

const ClockCase kClockCases[] = {
    {"Steady", 50, {10000, 10000}, 0.5, 0.003},
    {"JitterWithinTolerance", 50, {7000, 13000}, 0.5, 0.003},
    // Time runs at half the rate of the samples: half of them overlap.
    {"SlowClockDropsOverlap", 100, {5000, 5000}, 0.505, 0.045},
    // Time runs ahead: the gaps fill with silence.
    {"FastClockFillsGaps", 40, {15000, 15000}, 0.595, 0.045},
};

class SinkWriterAudioClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SinkWriterAudioClock, FollowsTheBlocksTimes) {
    const ClockCase& c = GetParam();
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, c.name, 48000, 1));
    ASSERT_NO_FATAL_FAILURE(WritePictures(&r, 0, 400));
    LONGLONG t = 0;
    for (int i = 0; i < c.blocks; ++i) {
        auto v = Tone(480, 1, 48000, 440, 480 * static_cast<size_t>(i));
        ASSERT_EQ(WriteAudio(r.writer, v.data(), v.size(), kOrigin + t), S_OK);
        t += c.step_us[i % 2] * 10LL;
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    ExpectSeconds(pcm.size(), 48000, c.duration, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterClocks, SinkWriterAudioClock, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& i) { return i.param.name; });

// A pause in the blocks: silence where it was, the sound after it at its time.
TEST(SinkWriterAudio, GapIsFilledWithSilenceAtItsPlace) {
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, "gap", 48000, 1));
    ASSERT_NO_FATAL_FAILURE(WritePictures(&r, 0, 900));
    for (int ms = 0; ms < 1000; ms += 10) {
        if (ms >= 500 && ms < 700) continue;
        auto v = Tone(480, 1, 48000, 440, static_cast<size_t>(ms) * 48);
        ASSERT_EQ(WriteAudio(r.writer, v.data(), v.size(), kOrigin + ms * kMs), S_OK);
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    ExpectSeconds(pcm.size(), 48000, 1.0, 0.002);
    EXPECT_GT(Level(pcm, 1, 48000, 0, 0.1, 0.45), 5000);
    EXPECT_LT(Level(pcm, 1, 48000, 0, 0.52, 0.68), 200);
    EXPECT_GT(Level(pcm, 1, 48000, 0, 0.72, 0.95), 5000);
}

// Blocks that end part-way through a frame of channels: the rest carries on
// into the next block, so the channels never swap.
TEST(SinkWriterAudio, InterleavingContinuesAcrossUnevenBlocks) {
    Recording r;
    ASSERT_NO_FATAL_FAILURE(Start(&r, "uneven", 48000, 2));
    ASSERT_NO_FATAL_FAILURE(WritePictures(&r, 0, 400));
    // Left carries the tone, right stays silent.
    std::vector<int16_t> all = Tone(24000, 2, 48000, 440, 0, true);
    const size_t sizes[] = {479, 961, 1, 960, 3, 958};
    size_t offset = 0;
    LONGLONG t = 0;
    for (int i = 0; offset < all.size(); ++i) {
        size_t n = std::min(sizes[i % 6], all.size() - offset);
        ASSERT_EQ(WriteAudio(r.writer, all.data() + offset, n, kOrigin + t), S_OK);
        offset += n;
        // Times strictly increase even where a block added no whole frame.
        t = static_cast<LONGLONG>(offset / 2) * 10000000 / 48000 + i + 1;
    }
    ASSERT_NO_FATAL_FAILURE(Finish(&r));
    int channels = 0;
    std::vector<int16_t> pcm = DecodePcm(r.setup.path, &channels);
    ASSERT_EQ(channels, 2);
    ExpectSeconds(pcm.size() / 2, 48000, 0.5, 0.002);
    EXPECT_GT(Level(pcm, 2, 48000, 0, 0.05, 0.45), 5000);
    EXPECT_LT(Level(pcm, 2, 48000, 1, 0.05, 0.45), 300);
}

}  // namespace
}  // namespace hx::media::test
