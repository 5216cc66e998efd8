// Every kind of recorder fed arguments a careless or hostile host might pass:
// no crash, no stray read, a bounded time, exactly one callback, and either a
// file holding what was committed or a null path.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decoders.h"
#include "process_threads.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

// Comparisons with NaN are false, so a bare test such as rate <= 0 lets it through; the RateNaN
// row expects it to end like zero and negative rates, with a GIF delay of 10.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// A thirtieth of a second rounded down to whole nanoseconds. It is 64-bit, so products such as 5 *
// kFrameNs (166666665) are computed in 64 bits.
constexpr int64_t kFrameNs = 33333333;

// Skip means that no test is generated for that kind. NullPath and File both demand exactly one
// callback and differ in whether it carries the path asked for at creation.
enum class Outcome { Skip, NullPath, File };

// How the recording is fed after creation.
enum class Feed {
    Steady,           // six frames a thirtieth of a second apart, with sound
    NullBuffersOnly,  // null pixel and sample buffers and nothing else
    NullBetween,      // null buffers between real frames
    SampleCounts,     // sound blocks of 0, negative and most negative counts
    Int64Extremes,    // the first and last representable times
    Repeating,        // one time over and over
    Decreasing,       // time running backwards
    Jumping,          // gaps of minutes and hours
    SubUnit,          // steps finer than the writer's 100 ns unit
    Negative,         // times before zero
};

struct Row {
    const char* name;
    int width, height;
    float rate;  // frames per second, or a GIF's frame duration in seconds
    int bitrate, keyframeInterval, sampleRate, channelCount;
    Feed feed;
    Outcome gif;         // what a GIF recorder must report
    Outcome sinkWriter;  // what MP4 and HEVC recorders must report
    int gifDelay;        // hundredths of a second; -1: not checked; kOneFrame: see there
};

// Frames shown for under two hundredths of a second are each replaced by
// the next: all of them make one frame, the last.
constexpr int kOneFrame = -2;

// Defaults: 64x48, 30 fps (GIF: 0.04 s), encoder default bit rate, key frame
// every second, 48 kHz stereo.
constexpr Row kRows[] = {
    // name                          w           h        rate   br        kfi      sr        ch       feed
    {"Baseline",                     64,         48,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"WidthZero",                    0,          48,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"HeightZero",                   64,         0,       0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"WidthNegative",                -64,        48,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"HeightNegative",               64,         -48,     0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"BothMostNegative",             INT_MIN,    INT_MIN, 0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"OnePixel",                     1,          1,       0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"OneColumn",                    1,          64,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"OneRow",                       64,         1,       0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"OddSides",                     33,         17,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"NarrowAndTall",                16,         256,     0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"JustUnderEncoderMinimum",      15,         15,      0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 4},
    {"Width65535",                   65535,      1,       0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::NullPath, 4},
    {"Width65536",                   65536,      1,       0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"Height65536",                  1,          65536,   0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"BytesExactly4GiB",             32768,      32768,   0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"BytesWrapToOneRow",            65536,      16385,   0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"BytesOverflowGifSides",        40000,      40000,   0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    {"BothIntMax",                   INT_MAX,    INT_MAX, 0.04f, 0,        1,       48000,    2,       Feed::Steady, Outcome::NullPath, Outcome::NullPath, -1},
    // The rate column: frames per second for MP4 and HEVC, the frame
    // duration for a GIF, whose delay follows from it.
    {"RateZero",                     64,         48,      0.0f,  0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 10},
    {"RateNegative",                 64,         48,      -30.f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 10},
    {"RateNaN",                      64,         48,      kNaN,  0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 10},
    {"RateInfinite",                 64,         48,      kInf,  0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 65535},
    {"RateMinusInfinite",            64,         48,      -kInf, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 10},
    {"RateHuge",                     64,         48,      1e30f, 0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 65535},
    {"RateMillion",                  64,         48,      1e6f,  0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 65535},
    {"RateBelowOne",                 64,         48,      0.5f,  0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, 50},
    {"RateTiny",                     64,         48,      1e-30f,0,        1,       48000,    2,       Feed::Steady, Outcome::File, Outcome::File, kOneFrame},
    {"BitrateNegative",              64,         48,      30.f,  -1,       1,       48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"BitrateMostNegative",          64,         48,      30.f,  INT_MIN,  1,       48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"BitrateOne",                   64,         48,      30.f,  1,        1,       48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"BitrateIntMax",                64,         48,      30.f,  INT_MAX,  1,       48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"KeyframeIntervalZero",         64,         48,      30.f,  0,        0,       48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"KeyframeIntervalNegative",     64,         48,      30.f,  0,        -1,      48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"KeyframeIntervalMostNegative", 64,         48,      30.f,  0,        INT_MIN, 48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"KeyframeIntervalIntMax",       64,         48,      30.f,  0,        INT_MAX, 48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"KeyframeIntervalMillion",      64,         48,      30.f,  0,        1000000, 48000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateZero",               64,         48,      30.f,  0,        1,       0,        2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateNegative",           64,         48,      30.f,  0,        1,       -48000,   2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateMostNegative",       64,         48,      30.f,  0,        1,       INT_MIN,  2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateIntMax",             64,         48,      30.f,  0,        1,       INT_MAX,  2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateBelowRange",         64,         48,      30.f,  0,        1,       7999,     2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateLowest",             64,         48,      30.f,  0,        1,       8000,     2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateHighest",            64,         48,      30.f,  0,        1,       96000,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"SampleRateAboveRange",         64,         48,      30.f,  0,        1,       96001,    2,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsZero",                 64,         48,      30.f,  0,        1,       48000,    0,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsNegative",             64,         48,      30.f,  0,        1,       48000,    -2,      Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsOne",                  64,         48,      30.f,  0,        1,       48000,    1,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsEight",                64,         48,      30.f,  0,        1,       48000,    8,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsNine",                 64,         48,      30.f,  0,        1,       48000,    9,       Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"ChannelsIntMax",               64,         48,      30.f,  0,        1,       48000,    INT_MAX, Feed::Steady, Outcome::Skip, Outcome::File, -1},
    {"NullBuffersOnly",              64,         48,      30.f,  0,        1,       48000,    2,       Feed::NullBuffersOnly, Outcome::NullPath, Outcome::NullPath, -1},
    {"NullBuffersBetweenFrames",     64,         48,      30.f,  0,        1,       48000,    2,       Feed::NullBetween, Outcome::File, Outcome::File, -1},
    {"SampleCountsZeroAndNegative",  64,         48,      30.f,  0,        1,       48000,    2,       Feed::SampleCounts, Outcome::Skip, Outcome::File, -1},
    {"TimestampsAtInt64Extremes",    64,         48,      30.f,  0,        1,       48000,    2,       Feed::Int64Extremes, Outcome::File, Outcome::File, -1},
    {"TimestampsRepeating",          64,         48,      30.f,  0,        1,       48000,    2,       Feed::Repeating, Outcome::File, Outcome::File, -1},
    {"TimestampsDecreasing",         64,         48,      30.f,  0,        1,       48000,    2,       Feed::Decreasing, Outcome::File, Outcome::File, -1},
    {"TimestampsJumping",            64,         48,      30.f,  0,        1,       48000,    2,       Feed::Jumping, Outcome::File, Outcome::File, -1},
    {"TimestampsFinerThanUnit",      64,         48,      30.f,  0,        1,       48000,    2,       Feed::SubUnit, Outcome::File, Outcome::File, -1},
    {"TimestampsNegative",           64,         48,      30.f,  0,        1,       48000,    2,       Feed::Negative, Outcome::File, Outcome::File, -1},
};

// Points into kRows, which has static storage, so copies of a case stay valid for the whole run.
struct Case {
    const Row* row;
    Kind kind;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << KindName(c.kind) << " " << c.row->name; }

// Crosses each row with the three kinds and drops the Skip pairs: Baseline gives three cases,
// BitrateNegative only the MP4 and HEVC ones.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Row& row : kRows) {
        for (Kind kind : {Kind::Gif, Kind::Mp4, Kind::Hevc}) {
            const Outcome outcome = kind == Kind::Gif ? row.gif : row.sinkWriter;
            if (outcome != Outcome::Skip) cases.push_back({&row, kind});
        }
    }
    return cases;
}

// The host times of the frames a feed commits with a real buffer, in order.
std::vector<int64_t> FrameTimes(Feed feed) {
    // One second, so that the feeds built on it stay above zero unless they negate it, and a
    // multiple of 100 ns, which SubUnit relies on.
    const int64_t base = 1000000000;
    switch (feed) {
        case Feed::NullBuffersOnly:
            // With no times the commit loop never runs, which leaves only the null commits made
            // ahead of it.
            return {};
        case Feed::Int64Extremes:
            // The span from first to last does not fit in an int64_t, so subtracting the first
            // time from a later one can overflow. The first three times are 100 ns apart, one
            // writer unit each, and -1 to 0 crosses zero.
            return {INT64_MIN, INT64_MIN + 100, INT64_MIN + 200, -1, 0, INT64_MAX - 100, INT64_MAX};
        case Feed::Repeating:
            // Six commits but only three distinct times. A GIF must still hold six frames, while
            // for the other kinds AcceptedFrames decides the count.
            return {base, base, base, base + kFrameNs, base + kFrameNs, base + 2 * kFrameNs};
        case Feed::Decreasing:
            // Falls twice, then rises above everything before it (6 after 5, 4, 3), then drops to
            // the start. This covers both recovery after a backward run and a late fall.
            return {base + 5 * kFrameNs, base + 4 * kFrameNs, base + 3 * kFrameNs, base + 6 * kFrameNs, base};
        case Feed::Jumping:
            return {base,
                    base + kFrameNs,
                    base + 200LL * 1000000000,           // over three minutes later
                    base + 3600LL * 1000000000,          // an hour in
                    base + 3600LL * 1000000000 + kFrameNs,
                    base + 36000LL * 1000000000};        // ten hours in
        case Feed::SubUnit:
            // As base is a multiple of 100, offsets 0, 1, 50 and 99 share one 100 ns unit, and 100
            // and 199 share the next. The last frame is a normal step away.
            return {base, base + 1, base + 50, base + 99, base + 100, base + 199, base + kFrameNs};
        case Feed::Negative:
            // Rises throughout but stays below zero. The final -1 is a special case: integer
            // division by 100 truncates it to 0, not to -1.
            return {-3 * base, -3 * base + kFrameNs, -base, -base + kFrameNs, -1};
        // Steady, NullBetween and SampleCounts share these six times, so the null buffers and odd
        // counts of the latter two are measured against the same expected frames as a plain
        // recording.
        default: {
            std::vector<int64_t> times;
            for (int i = 0; i < 6; ++i) times.push_back(base + i * kFrameNs);
            return times;
        }
    }
}

// Both ranges include their ends, which the rows probe from each side: 7999 and 8000, 96000 and
// 96001, 8 and 9 channels. Failing this does not fail the recording; the file is still expected,
// without an audio stream.
bool AudioSupported(const Row& row) {
    return row.sampleRate >= 8000 && row.sampleRate <= 96000 && row.channelCount >= 1 && row.channelCount <= 8;
}

// Holds no state of its own; everything a case needs is local to the test body, so cases cannot
// affect each other through the fixture.
class BadArguments : public ::testing::TestWithParam<Case> {};

// Creates one recorder from the row, feeds it, finishes it and waits for its callback. Only after
// the recording's threads have ended does it judge the result: a null path ends the test there,
// while a file goes through ffprobe, a full decode and then checks specific to its kind.
TEST_P(BadArguments, OneCallbackAndAFileOrNullPath) {
    const Row& row = *GetParam().row;
    const Kind kind = GetParam().kind;
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("out") + Extension(kind));
    // The limit exceeds the 60 s and 30 s waits below put together, so a missing callback or a
    // lingering thread can be reported by its own assertion first.
    Watchdog watchdog(std::string(KindName(kind)) + " " + row.name, std::chrono::seconds(120));

    // A full frame where the size is one the library can hold; otherwise a
    // small buffer, which is fair only because such sizes must be refused
    // before the buffer is read.
    const int64_t pixelCount = (row.width > 0 && row.height > 0) ? int64_t{row.width} * row.height : 0;
    // The limit is 67108864 pixels. At four bytes each, 32768x32768 needs 2^32 bytes, which is 0
    // in 32 bits, and 65536x16385 needs 2^32 + 262144, which wraps to a single row. Both are over
    // the limit and get the small buffer, so a recorder that trusted a wrapped size would read
    // past its end.
    const bool fullBuffer = pixelCount > 0 && pixelCount <= (int64_t{1} << 26);
    std::vector<uint8_t> pixels;
    if (fullBuffer)
        pixels = PatternFrame(row.width, row.height, 0);
    else
        pixels.assign(64, 0x5A);
    // Only the test's own buffer uses these corrected values; the recorder is still created with
    // the row's. Sizing the block from INT_MAX channels or a negative rate would be impossible.
    const int audioChannels = row.channelCount >= 1 && row.channelCount <= 8 ? row.channelCount : 2;
    const int rate = row.sampleRate >= 8000 && row.sampleRate <= 96000 ? row.sampleRate : 48000;
    // A thirtieth of a second of interleaved sound: 48000 / 30 = 1600 samples for each of two
    // channels, 3200 floats. The division drops remainders, so 8000 Hz gives 266 per channel.
    std::vector<float> block(static_cast<size_t>(rate / 30) * audioChannels);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.25f * std::sin(static_cast<float>(i) * 0.05f);
    // Counts floats over all channels, not samples per channel. The largest block, 96000 Hz with
    // eight channels, is 25600, well within int.
    const int blockCount = static_cast<int>(block.size());

    // Must be read before Create, or threads started by the recording would be part of the
    // baseline and could never be seen to linger.
    const int threadsBefore = hx::test::ThreadsBeforeRecording();
    // The recorder keeps this address as its callback context, so the log has to outlive the
    // callback.
    CallbackLog log;
    CreateArgs args{row.width, row.height, row.rate, row.bitrate, row.keyframeInterval, row.sampleRate,
                    row.channelCount};
    RecorderHandle recorder = Create(kind, args, path, &CallbackLog::Callback, &log);
    // Even impossible sizes must yield a handle. Refusal is reported through the callback with a
    // null path, not by a null return.
    ASSERT_NE(recorder, nullptr);
    // No row uses -7, so an output that was left unwritten fails the comparison.
    int width = -7, height = -7;
    HXFrameSize(recorder, &width, &height);
    // The size comes back exactly as it was passed, INT_MIN and zero included, and without the
    // padding that the encoded picture may have.
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(height, row.height);
    // Either output may be null; the check is simply that the call returns.
    HXFrameSize(recorder, nullptr, nullptr);

    const std::vector<int64_t> times = FrameTimes(row.feed);
    // These null commits come before any real frame, so they also test whether a null buffer can
    // start the recording or fix its first time. Time 0 lies before the real frames at one second.
    if (row.feed == Feed::NullBuffersOnly || row.feed == Feed::NullBetween) {
        HXCommitFrame(recorder, nullptr, 0);
        HXCommitSamples(recorder, nullptr, blockCount, 0);
    }
    for (size_t i = 0; i < times.size(); ++i) {
        // Frame 0 was made above, so only later ones are rebuilt. Refused sizes keep the 64 filler
        // bytes throughout.
        if (fullBuffer && i > 0) pixels = PatternFrame(row.width, row.height, static_cast<int>(i));
        HXCommitFrame(recorder, pixels.data(), times[i]);
        if (row.feed == Feed::NullBetween) {
            // Placed 1000 ns after the real frame, a time that would count as new. If the null
            // frame were accepted, the frame count checked below would be too high.
            HXCommitFrame(recorder, nullptr, times[i] + 1000);
            HXCommitSamples(recorder, nullptr, blockCount, times[i]);
        }
        if (row.feed == Feed::SampleCounts) {
            // Nothing of these may reach the file, nor claim their times.
            HXCommitSamples(recorder, block.data(), 0, times[i]);
            HXCommitSamples(recorder, block.data(), -1, times[i]);
            // INT_MIN has no positive counterpart in int, so negating it overflows, and any
            // negative count becomes enormous once converted to an unsigned type.
            HXCommitSamples(recorder, block.data(), INT_MIN, times[i]);
            // Here the count looks valid and only the pointer is wrong, so the null check has to
            // come before anything is sized or read from the count.
            HXCommitSamples(recorder, nullptr, INT_MAX, times[i]);
        }
        // Comes after the bad commits at the same time, so a bad block that had claimed that time
        // would push this one out and shorten the sound.
        HXCommitSamples(recorder, block.data(), blockCount, times[i]);
    }
    HXFinishWriting(recorder);

    // Stops the test on failure, because the path and count read below mean nothing before a
    // callback has arrived.
    ASSERT_TRUE(log.WaitFor(1, std::chrono::seconds(60))) << "no callback";
    // A second callback could only come from a thread of the recording:
    // once they have all ended, the count is final.
    EXPECT_LE(hx::test::ThreadsSettledTo(threadsBefore, std::chrono::seconds(30)), threadsBefore)
        << "threads of the recording still run";
    EXPECT_EQ(log.count(), 1);

    // The same choice as in AllCases, which has already removed Skip, so only NullPath and File
    // can occur here.
    const Outcome expected = kind == Kind::Gif ? row.gif : row.sinkWriter;
    if (expected == Outcome::NullPath) {
        EXPECT_FALSE(log.hadPath()) << "reported " << log.path();
        return;
    }
    ASSERT_TRUE(log.hadPath()) << "the recording failed";
    // The callback must name the very file asked for, not merely some readable one.
    ASSERT_EQ(log.path(), path);
    const auto probe = ProbeFlat(path);
    ASSERT_FALSE(probe.empty()) << "ffprobe cannot open " << path;
    const StreamSummary video = Stream(probe, "video");
    ASSERT_TRUE(video.present);
    // A GIF takes its timing from the fixed duration, so each commit counts: seven for
    // Int64Extremes, whatever the times. RateTiny is the exception, its frames collapsing into
    // one. For MP4 and HEVC the times matter, and AcceptedFrames works out how many should
    // survive.
    const long committed = kind != Kind::Gif     ? AcceptedFrames(times)
                           : row.gifDelay == kOneFrame ? 1
                                                       : static_cast<long>(times.size());
    EXPECT_EQ(video.frames, committed);
    std::string errors;
    // Decoding goes further than the probe: a file can open and list its streams while its picture
    // or sound data is damaged.
    EXPECT_TRUE(DecodesCleanly(path, &errors)) << errors;

    if (kind == Kind::Gif) {
        // A GIF must keep its exact size, so 33x17 stays 33x17, unlike the padded sizes allowed
        // below.
        EXPECT_EQ(video.width, row.width);
        EXPECT_EQ(video.height, row.height);
        // A second decoder, separate from ffprobe, has to agree on the frame count and gives
        // access to each frame's stored delay.
        const test::GifInfo gif = test::DecodeGif(path);
        ASSERT_TRUE(gif.ok) << gif.error;
        ASSERT_EQ(static_cast<long>(gif.frames.size()), committed);
        // Both -1 and kOneFrame are negative and skip this. Otherwise 0.04 s must be stored as 4
        // and 0.5 s as 50; zero, negative and NaN durations as 10; and huge ones as 65535, the
        // most a GIF's 16-bit delay field holds.
        if (row.gifDelay >= 0) {
            for (const auto& frame : gif.frames) EXPECT_EQ(frame.delay, row.gifDelay);
        }
        return;
    }
    // Odd sides are padded by one; HEVC pictures under 16 a side up to 16.
    const int minWidth = kind == Kind::Hevc ? 16 : 2, minHeight = minWidth;
    // The bounds accept padding but never cropping. A width of 33 may come out as 33 or 34; a
    // width of 1 as up to 2 in MP4 and up to 16 in HEVC.
    EXPECT_GE(video.width, row.width);
    EXPECT_LE(video.width, std::max(row.width + 1, minWidth));
    EXPECT_GE(video.height, row.height);
    EXPECT_LE(video.height, std::max(row.height + 1, minHeight));
    const StreamSummary audio = Stream(probe, "audio");
    // Checks both directions: supported sound must be there, and an unsupported rate or channel
    // count must leave no audio stream behind.
    EXPECT_EQ(audio.present, AudioSupported(row));
    if (audio.present && row.feed == Feed::SampleCounts) {
        // Each block covers a frame's time: six blocks, 0.2 s.
        EXPECT_NEAR(audio.duration, 0.2, 0.03);
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique, so
// row names must be single words that do not repeat.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(KindName(info.param.kind)) + "_" + info.param.row->name;
}

// Skip pairs were dropped while the list was built, so they do not appear in the report at all,
// not even as skipped tests.
INSTANTIATE_TEST_SUITE_P(AllKinds, BadArguments, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace hx::robust
