// What CommitFrame hands the writer: bottom-up BGRA with the host's time.
#include <gtest/gtest.h>

#include "recorder_harness.h"

using namespace sinkwriter_test;

namespace {

// The fake platform is state shared by the whole process, so it is reset before a test runs.
// TearDown then counts the fake objects still alive, which is why the tests finish their
// recordings before they return: an unfinished recorder would keep its writer.
class SinkWriterRecorderFrames : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(fake::LiveObjects(), 0); }
};

// Rows in reverse order, red and blue exchanged: what the buffer must hold.
std::vector<uint8_t> BottomUpBgra(const std::vector<uint8_t>& rgba, int width, int height) {
    // For a 2x3 image the first bytes written come from y = 2, x = 0, which is input offset (2 * 2
    // + 0) * 4 = 16, the start of the last row.
    std::vector<uint8_t> out;
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            // The cast widens y before the multiplication, so the offset is computed in size_t and
            // not in int.
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    return out;
}

// Runs a complete H264 recording around one frame and returns what the writer received. Finishing
// inside the helper lets the recorder release its platform objects, so callers can compare samples
// without holding a recording.
std::vector<fake::SampleRecord> CommitOneFrame(int width, int height, const std::vector<uint8_t>& pixels,
                                               int64_t timestamp = 0) {
    RecorderArgs args;
    args.width = width;
    args.height = height;
    Recording recording(Codec::H264, args);
    recording.recorder->CommitFrame(pixels.data(), timestamp);
    // Copied by value while the writer is still there, because Finish lets go of it.
    const std::vector<fake::SampleRecord> samples = fake::LastWriter().samples;
    recording.Finish();
    return samples;
}

}  // namespace

TEST_F(SinkWriterRecorderFrames, OnePixelIsStoredAsBgra) {
    // Four different channel values make a wrong exchange visible: 0x10 and 0x30 trade places,
    // while 0x20 and 0x40 stay where they are.
    const std::vector<uint8_t> pixel{0x10, 0x20, 0x30, 0x40};
    const auto samples = CommitOneFrame(1, 1, pixel);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
}

TEST_F(SinkWriterRecorderFrames, FirstRowEndsUpLast) {
    // 2x3: a red first row, blue below it.
    const uint8_t r[4] = {255, 0, 0, 255}, b[4] = {0, 0, 255, 255};
    std::vector<uint8_t> pixels;
    // Two pointers make one row, so the list gives one red row and two blue ones.
    for (const uint8_t* p : {r, r, b, b, b, b}) pixels.insert(pixels.end(), p, p + 4);
    const auto samples = CommitOneFrame(2, 3, pixels);
    ASSERT_EQ(samples.size(), 1u);
    // Red in RGBA has the same bytes as blue in BGRA, and the other way round. The uneven row
    // counts matter for that reason: an untouched copy would hold two pixels of {255, 0, 0, 255}
    // and four of {0, 0, 255, 255}, the reverse of what is expected. With equal counts it would
    // pass.
    const uint8_t bgraBlue[4] = {255, 0, 0, 255}, bgraRed[4] = {0, 0, 255, 255};
    std::vector<uint8_t> expected;
    for (const uint8_t* p : {bgraBlue, bgraBlue, bgraBlue, bgraBlue, bgraRed, bgraRed})
        expected.insert(expected.end(), p, p + 4);
    EXPECT_EQ(samples[0].bytes, expected);
}

TEST_F(SinkWriterRecorderFrames, BufferIsGaplessWhateverTheLockStride) {
    struct Case {
        int width;
        int height;
        UINT padding;
    };
    // The padding is what the bitmap lock adds to a row. 7x1 with 3 gives a stride of 31, which is
    // no multiple of the pixel size, and 1x5 with 64 gives rows of 4 bytes that lie 68 apart.
    const Case cases[] = {{2, 3, 0}, {2, 3, 12}, {3, 2, 4}, {1, 5, 64}, {7, 1, 3}, {16, 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding);
        // SetUp ran once for the whole loop. The log must start empty for each case, because
        // exactly one MFCopyImage entry is expected below.
        fake::Reset();
        fake::SetStridePadding(c.padding);
        const auto pixels = Frame(c.width, c.height, 3);
        const auto samples = CommitOneFrame(c.width, c.height, pixels);
        ASSERT_EQ(samples.size(), 1u);
        // The padding must not reach the media buffer: 2x3 with padding 12 needs 24 bytes,
        // although the locked bitmap spans 3 * 20 = 60.
        const UINT frameBytes = UINT(c.width * c.height * 4);
        EXPECT_EQ(samples[0].maxLength, frameBytes);
        EXPECT_EQ(samples[0].bytes, BottomUpBgra(pixels, c.width, c.height));
        const UINT stride = UINT(c.width * 4) + c.padding;
        // The destination stride is the bare row size, and the source stride is negative so that
        // the copy walks the bitmap upwards from its last row. For 2x3 with padding 12 the entry
        // is MFCopyImage(8,-20,8,3).
        EXPECT_EQ(fake::LogOf("MFCopyImage"),
                  std::vector<std::string>{"MFCopyImage(" + std::to_string(c.width * 4) + ",-" +
                                           std::to_string(stride) + "," + std::to_string(c.width * 4) + "," +
                                           std::to_string(c.height) + ")"});
    }
}

TEST_F(SinkWriterRecorderFrames, CallsAndReleasesInOrder) {
    RecorderArgs args;
    args.width = 2;
    args.height = 3;
    Recording recording(Codec::HEVC, args);
    // Drops the calls made while the recorder was constructed, so the list below starts with the
    // frame.
    fake::ClearLog();
    const auto pixels = Frame(2, 3);
    recording.recorder->CommitFrame(pixels.data(), 1999);
    // The sizes follow from 2x3: a row is 2 * 4 = 8 bytes and the frame 24, and the timestamp 1999
    // becomes 1999 / 100 = 19. The bitmap lock goes as soon as the copy is done, before the media
    // buffer is unlocked, while the other objects stay until the sample has been written.
    const std::vector<std::string> expected{
        "imagingFactory.CreateBitmapFromMemory(2,3,GUID_WICPixelFormat32bppRGBA,8,24,set)",
        "imagingFactory.CreateFormatConverter()",
        "formatConverter.Initialize(set,GUID_WICPixelFormat32bppBGRA,0,null,0.000000,0)",
        "imagingFactory.CreateBitmapFromSource(set,0)",
        "MFCreateMemoryBuffer(24)",
        "convertedBitmap.Lock(null,1)",
        "bitmapLock.GetDataPointer()",
        "bitmapLock.GetStride()",
        "mediaBuffer.Lock(max=null,current=null)",
        "MFCopyImage(8,-8,8,3)",
        "bitmapLock.Release()=0",
        "mediaBuffer.Unlock()",
        "mediaBuffer.SetCurrentLength(24)",
        "MFCreateSample()",
        "sample.AddBuffer(set)",
        "sample.SetSampleTime(19)",
        "sinkWriter.WriteSample(0)",
        "memoryBitmap.Release()=0",
        "convertedBitmap.Release()=0",
        "formatConverter.Release()=0",
        "mediaBuffer.Release()=1",  // the sample still holds it
        "sample.Release()=0",
    };
    EXPECT_EQ(fake::Log(), expected);
    const auto samples = fake::LastWriter().samples;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bufferCount, 1u);
    recording.Finish();
}

TEST_F(SinkWriterRecorderFrames, SampleTimeIsTheTimestampInHundredsOfNanoseconds) {
    // The division by 100 drops the remainder towards zero, so -99 gives 0 and -199 gives -1,
    // where rounding down would give -1 and -2. The two extremes check that the whole 64-bit range
    // passes through without narrowing.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},          {99, 0},          {199, 1},         {-99, 0},
        {-199, -1},      {33333333, 333333}, {5000000000, 50000000},
        {INT64_MIN, INT64_MIN / 100}, {INT64_MAX, INT64_MAX / 100},
    };
    Recording recording;
    const auto pixels = Frame(4, 2);
    for (const auto& c : cases) recording.recorder->CommitFrame(pixels.data(), c.first);
    const auto samples = fake::LastWriter().samples;
    // Has to stop the test on a mismatch, since the loop uses the sample index to read cases.
    ASSERT_EQ(samples.size(), std::size(cases));
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_TRUE(samples[i].hasTime);
        EXPECT_EQ(samples[i].time, cases[i].second) << "timestamp " << cases[i].first;
    }
    recording.Finish();
}

TEST_F(SinkWriterRecorderFrames, UnusableFramesAreNotSubmitted) {
    struct Case {
        const char* what;
        int width;
        int height;
        bool nullPixels;
    };
    // The last two sizes overflow a 32-bit byte count. 65536 * 16384 * 4 is exactly 2^32 and would
    // wrap to 0, and 40000 * 40000 * 4 = 6400000000 would wrap to 2105032704, which looks like a
    // plausible size.
    const Case cases[] = {
        {"null pixels", 4, 2, true},
        {"zero width", 0, 2, false},
        {"negative height", 4, -2, false},
        {"exactly 2^32 bytes", 65536, 16384, false},
        {"far beyond 32 bits", 40000, 40000, false},
    };
    // 64 bytes are far less than the oversized cases claim, so those frames have to be refused
    // before any pixel is read.
    const std::vector<uint8_t> somePixels(64, 0x55);
    const float samples[2] = {0.5f, -0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        RecorderArgs args;
        args.width = c.width;
        args.height = c.height;
        Recording recording(Codec::H264, args);
        recording.recorder->CommitFrame(c.nullPixels ? nullptr : somePixels.data(), 0);
        // Nothing reached the writer, so the audio gate stays closed.
        recording.recorder->CommitSamples(samples, 2, 0);
        // No call on the imaging factory means the frame was turned down before its conversion
        // began.
        EXPECT_TRUE(fake::LogOf("imagingFactory.").empty());
        EXPECT_TRUE(fake::LastWriter().samples.empty());
        // A recording without samples ends in a failure status, and the handler must still be
        // called once, without a path.
        recording.Finish(MF_E_SINK_NO_SAMPLES_PROCESSED);
        EXPECT_EQ(recording.completion->Calls(), 1);
        EXPECT_FALSE(recording.completion->gotPath);
    }
}
