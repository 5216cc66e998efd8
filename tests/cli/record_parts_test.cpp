// The figures halvix-record hands the library and prints at the end.
#include <gtest/gtest.h>

#include <string>

#include "declared_rate.h"
#include "recording_summary.h"

namespace halvix_record {
namespace {

TEST(DeclaredRate, KeepsBitsPerSecondAndKeyFrameSecondsOfTheRealRate) {
    struct Case {
        double fps;
        int bitrate, keyframeInterval;
        EncoderRate expected;
    } cases[] = {
        {30, 5000000, 2, {30.0f, 5000000, 2}},
        {30, 0, 0, {30.0f, 0, 0}},  // the encoder's defaults stay defaults
        // The library declares 12 for 12.5: 12 frames carry a second's bits.
        {12.5, 1250000, 2, {12.5f, 1200000, 2}},
        // A television rate is declared as itself.
        {29.97, 2997000, 2, {29.97f, 2997000, 2}},
        {23.976, 2000000, 2, {23.976f, 2000000, 2}},
        // Under 1: declared as 1, so each real second is half a declared one.
        {0.5, 200000, 4, {1.0f, 400000, 2}},
        {0.5, 0, 1, {1.0f, 0, 1}},  // a key frame every frame at least
        {0.01, 1000, 0, {1.0f, 100000, 0}},
        {1, 1000, 3, {1.0f, 1000, 3}},
    };
    for (const Case& c : cases) {
        const EncoderRate r = DeclaredRate(c.fps, c.bitrate, c.keyframeInterval);
        EXPECT_FLOAT_EQ(r.frameRate, c.expected.frameRate) << c.fps;
        EXPECT_EQ(r.bitrate, c.expected.bitrate) << c.fps;
        EXPECT_EQ(r.keyframeInterval, c.expected.keyframeInterval) << c.fps;
    }
}

TEST(SummaryLine, SaysFramesSizeLengthBytesAndWhere) {
    struct Case {
        RecordingSummary summary;
        const char* line;
    } cases[] = {
        {{"out.mp4", 90, 3.0, 640, 360, 1258291}, "wrote 'out.mp4': 90 frames of 640x360, 3.00 s, 1.2 MiB"},
        {{"a.gif", 1, 0.1, 8, 8, 812}, "wrote 'a.gif': 1 frame of 8x8, 0.10 s, 812 bytes"},
        {{"a.gif", 2, 59.999, 8, 8, 2048}, "wrote 'a.gif': 2 frames of 8x8, 1:00.00, 2.0 KiB"},
        {{"long.mp4", 7, 3725.5, 64, 48, 1 << 20}, "wrote 'long.mp4': 7 frames of 64x48, 1:02:05.50, 1.0 MiB"},
        {{"-", 10, 0.333, 64, 48, -1}, "wrote standard output: 10 frames of 64x48, 0.33 s"},
        {{"/dev/fd/3", 10, 0.333, 64, 48, -1}, "wrote '/dev/fd/3': 10 frames of 64x48, 0.33 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryLine(c.summary), c.line);
}

}  // namespace
}  // namespace halvix_record
