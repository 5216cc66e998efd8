// How a sink-writer recorder opens its writer and declares its streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "hevc_recorder.h"
#include "mp4_recorder.h"
#include "recorder_harness.h"
#include "stream_configuration.h"

using fake::Attribute;
using fake::U32;
using fake::U64;
using namespace sinkwriter_test;

// Two classes of one design: neither derives from the other, and the writer
// callback is not part of their public face.
static_assert(!std::is_base_of_v<hx::MP4Recorder, hx::HEVCRecorder>);
static_assert(!std::is_base_of_v<hx::HEVCRecorder, hx::MP4Recorder>);
static_assert(std::is_convertible_v<hx::MP4Recorder*, hx::IMediaRecorder*>);
static_assert(std::is_convertible_v<hx::HEVCRecorder*, hx::IMediaRecorder*>);
// A pointer converts only to a public, unambiguous base, so these two checks still pass for a
// class that inherits the callback privately.
static_assert(!std::is_convertible_v<hx::MP4Recorder*, IMFSinkWriterCallback*>);
static_assert(!std::is_convertible_v<hx::HEVCRecorder*, IMFSinkWriterCallback*>);

namespace {

// Locals of a test body are destroyed before TearDown runs, so the zero count there also covers
// what each Recording released in its destructor.
class SinkWriterRecorderStreams : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(fake::LiveObjects(), 0); }
};

// MF_MT_FRAME_RATE: numerator high, denominator low.
uint64_t Rate(uint32_t numerator, uint32_t denominator = 1) { return uint64_t{numerator} << 32 | denominator; }

// The lists are compared element by element, so the order here is part of the expectation: a
// recorder that sets the same attributes in another order fails.
std::vector<Attribute> VideoOutput(Codec codec, uint64_t frameSize, uint64_t rate, uint32_t bitrate,
                                   uint32_t spacing) {
    std::vector<Attribute> attributes{
        {"MF_MT_MAJOR_TYPE", "MFMediaType_Video"},
        {"MF_MT_SUBTYPE", codec == Codec::H264 ? "MFVideoFormat_H264" : "MFVideoFormat_HEVC"},
        {"MF_MT_FRAME_SIZE", U64(frameSize)},
        {"MF_MT_FRAME_RATE", U64(rate)},
        {"MF_MT_AVG_BITRATE", U32(bitrate)},
        {"MF_MT_MAX_KEYFRAME_SPACING", U32(spacing)},
    };
    // The profile sits between the keyframe spacing and the interlace mode, and only for HEVC, so
    // it has to be added before the next line.
    if (codec == Codec::HEVC) attributes.push_back({"MF_MT_MPEG2_PROFILE", U32(1)});
    attributes.push_back({"MF_MT_INTERLACE_MODE", U32(2)});
    return attributes;
}

// The input type repeats the frame size and rate of the output type but has no bitrate, spacing,
// profile or interlace mode; an extra attribute on the input would fail the comparison.
std::vector<Attribute> VideoInput(uint64_t frameSize, uint64_t rate) {
    return {
        {"MF_MT_MAJOR_TYPE", "MFMediaType_Video"},
        {"MF_MT_SUBTYPE", "MFVideoFormat_RGB32"},
        {"MF_MT_FRAME_SIZE", U64(frameSize)},
        {"MF_MT_FRAME_RATE", U64(rate)},
    };
}

// The fields down to keyframeInterval are fed to the recorder; rate and spacing are the expected
// results, rate as the packed 64-bit fraction and spacing in frames.
struct VideoCase {
    Codec codec;
    int width;
    int height;
    float frameRate;
    int bitrate;
    int keyframeInterval;
    uint64_t rate;
    uint32_t spacing;
};

}  // namespace

// The 0.5 fps case shows that the two derived values are independent: the declared rate truncates
// to 0/1, yet the spacing is 2 * 0.5 = 1. Taking the spacing from the truncated rate would give 0.
TEST_F(SinkWriterRecorderStreams, VideoTypesCarryTheDerivedValuesInOrder) {
    const VideoCase cases[] = {
        // 29.97 is declared 30000/1001, and the spacing uses the rate itself: 2 * 29.97 -> 59.
        {Codec::H264, 1280, 720, 29.97f, 4000000, 2, Rate(30000, 1001), 59},
        {Codec::HEVC, 1280, 720, 29.97f, 4000000, 2, Rate(30000, 1001), 59},
        // The single-precision product is exactly 2997; a double one would truncate to 2996.
        {Codec::H264, 640, 480, 29.97f, 1000000, 100, Rate(30000, 1001), 2997},
        {Codec::HEVC, 640, 480, 29.97f, 1000000, 100, Rate(30000, 1001), 2997},
        {Codec::H264, 320, 240, 30.0f, 500000, 0, Rate(30), 0},
        {Codec::HEVC, 320, 240, 0.5f, 500000, 2, Rate(0), 1},
        {Codec::H264, 16, 8, 60.0f, -1, 1, Rate(60), 60},
        {Codec::H264, 16, 8, 12.5f, -1, 1, Rate(12), 12},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.codec == Codec::H264 ? "H264 " : "HEVC ") << c.width << "x"
                                        << c.height << " @" << c.frameRate << " kf " << c.keyframeInterval);
        // SetUp runs once per test, not once per case, so each pass resets the fake itself. The
        // Recording of the pass before is already destroyed here, because it lives inside the loop
        // body.
        fake::Reset();
        RecorderArgs args;
        args.width = c.width;
        args.height = c.height;
        args.frameRate = c.frameRate;
        args.bitrate = c.bitrate;
        args.keyframeInterval = c.keyframeInterval;
        Recording recording(c.codec, args);

        // The height is made unsigned before it is widened, so it cannot spill into the width's
        // half. 1280x720 gives 0x500 in the high half and 0x2D0 in the low one.
        const uint64_t frameSize = uint64_t(uint32_t(c.width)) << 32 | uint32_t(c.height);
        const fake::WriterRecord writer = fake::LastWriter();
        // At least one stream is enough here, since only the video stream at index 0 is compared.
        // The assertion stops the test before the indexing below.
        ASSERT_GE(writer.streams.size(), 1u);
        // A bitrate of -1 is expected to pass through unchanged as its 32-bit pattern, 0xFFFFFFFF,
        // and not to be clamped or left out.
        EXPECT_EQ(writer.streams[0].outputType,
                  VideoOutput(c.codec, frameSize, c.rate, uint32_t(c.bitrate), c.spacing));
        EXPECT_EQ(writer.streams[0].inputType, VideoInput(frameSize, c.rate));
        recording.Finish();
    }
}

TEST_F(SinkWriterRecorderStreams, FrameSizeHoldsWidthHighAndHeightLow) {
    EXPECT_EQ(hx::FrameSizeValue(1280, 720), (uint64_t{1280} << 32) | 720);
    // A negative width fills only the high half with ones and leaves the height of 2 intact below
    // it.
    EXPECT_EQ(hx::FrameSizeValue(-1, 2), 0xFFFFFFFF00000002ull);
    // Truncation goes toward zero, so -5.9 becomes -5, which is 0xFFFFFFFB in the high half, over
    // a denominator of 1.
    EXPECT_EQ(hx::FrameRateValue(-5.9f), 0xFFFFFFFB00000001ull);
}

// Television rates, as hosts write them, are declared as the exact N*1000/1001;
// a whole rate, or one merely near a television rate, is truncated.
TEST_F(SinkWriterRecorderStreams, TelevisionRatesAreDeclaredAsTheirExactFraction) {
    struct RateCase {
        float frameRate;
        uint64_t declared;
    };
    // The neighbours bound how close a rate must be. 24000/1001 is about 23.976: 23.98 lies some
    // 0.004 above it and is matched, while 23.97 lies some 0.006 below it and becomes 23. Widening
    // or narrowing the tolerance past these distances breaks a case.
    const RateCase cases[] = {
        {29.97f, Rate(30000, 1001)},
        {float(30000.0 / 1001.0), Rate(30000, 1001)},
        {59.94f, Rate(60000, 1001)},
        {23.976f, Rate(24000, 1001)},
        {23.98f, Rate(24000, 1001)},
        {119.88f, Rate(120000, 1001)},
        {47.952f, Rate(48000, 1001)},
        {9.99f, Rate(10000, 1001)},
        {239.76f, Rate(240000, 1001)},
        {30.0f, Rate(30)},
        {24.0f, Rate(24)},
        {29.96f, Rate(29)},
        {29.9f, Rate(29)},
        {23.97f, Rate(23)},
        {59.0f, Rate(59)},
        {999.0f, Rate(999)},
        {1000.0f, Rate(1000)},
        // Beyond the television rates anyone records.
        {599.4f, Rate(599)},
        {std::numeric_limits<float>::quiet_NaN(), Rate(0x80000000u)},
    };
    // The message splits a wrong value back into numerator and denominator, since the packed
    // number is hard to read.
    for (const RateCase& c : cases) {
        EXPECT_EQ(hx::FrameRateValue(c.frameRate), c.declared)
            << c.frameRate << " declared " << (hx::FrameRateValue(c.frameRate) >> 32) << "/"
            << (hx::FrameRateValue(c.frameRate) & 0xFFFFFFFFu);
    }
}

TEST_F(SinkWriterRecorderStreams, UnrepresentableRatesTruncateToTheMostNegativeValue) {
    // The last value is 2^31, the smallest positive float that no longer fits. A plain C++
    // conversion of any of these is undefined, so the expected result has to come from an explicit
    // range check or a defined conversion.
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 2147483648.0f};
    for (float value : cases) EXPECT_EQ(hx::TruncateToInt32(value), INT32_MIN) << value;
    // -2^31 does fit, so this is its true value and not the fallback, though the two look the
    // same.
    EXPECT_EQ(hx::TruncateToInt32(-2147483648.0f), INT32_MIN);
    // This is the largest float below 2^31, as floats of that size are 128 apart; it must convert
    // exactly and not be caught by the range check.
    EXPECT_EQ(hx::TruncateToInt32(2147483520.0f), 2147483520);
    EXPECT_EQ(hx::TruncateToInt32(-0.99f), 0);
}

// Both numbers must be above zero for a second stream to exist. Even 1 Hz with 8 channels counts,
// so the recorder does not hold the values against a list of usual formats.
TEST_F(SinkWriterRecorderStreams, AudioStreamOnlyForPositiveRateAndChannels) {
    struct AudioCase {
        int sampleRate;
        int channelCount;
        bool audio;
    };
    const AudioCase cases[] = {
        {48000, 2, true}, {44100, 1, true}, {8000, 1, true}, {192000, 2, true}, {1, 8, true},
        {0, 2, false},    {48000, 0, false}, {-48000, 2, false}, {48000, -1, false}, {0, 0, false},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channelCount << " channels");
        fake::Reset();
        RecorderArgs args;
        args.sampleRate = c.sampleRate;
        args.channelCount = c.channelCount;
        Recording recording(Codec::H264, args);

        const fake::WriterRecord writer = fake::LastWriter();
        // The exact count matters in both directions, and the assertion guards the access to
        // stream 1 below.
        ASSERT_EQ(writer.streams.size(), c.audio ? 2u : 1u);
        if (c.audio) {
            // These three attributes stand in the same order in both audio types, right after the
            // major type and subtype.
            const std::vector<Attribute> common{
                {"MF_MT_AUDIO_BITS_PER_SAMPLE", U32(16)},
                {"MF_MT_AUDIO_SAMPLES_PER_SECOND", U32(uint32_t(c.sampleRate))},
                {"MF_MT_AUDIO_NUM_CHANNELS", U32(uint32_t(c.channelCount))},
            };
            std::vector<Attribute> output{{"MF_MT_MAJOR_TYPE", "MFMediaType_Audio"},
                                          {"MF_MT_SUBTYPE", "MFAudioFormat_AAC"}};
            output.insert(output.end(), common.begin(), common.end());
            // The byte rate is the same for every sample rate and channel count: 24000 bytes per
            // second, or 192 kbit/s. Only the output type carries it.
            output.push_back({"MF_MT_AUDIO_AVG_BYTES_PER_SECOND", U32(24000)});
            std::vector<Attribute> input{{"MF_MT_MAJOR_TYPE", "MFMediaType_Audio"},
                                         {"MF_MT_SUBTYPE", "MFAudioFormat_PCM"}};
            input.insert(input.end(), common.begin(), common.end());
            EXPECT_EQ(writer.streams[1].outputType, output);
            EXPECT_EQ(writer.streams[1].inputType, input);
        } else {
            // Audio after the first frame goes to a stream the writer never added.
            const auto frame = Frame(args.width, args.height);
            const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
            // The frame is committed first, so it is sample 0 and the sound is sample 1 in the
            // writer's record.
            recording.recorder->CommitFrame(frame.data(), 0);
            recording.recorder->CommitSamples(samples, 4, 0);
            const fake::WriterRecord after = fake::LastWriter();
            ASSERT_EQ(after.samples.size(), 2u);
            // The recorder still passes the sound on, under the invalid index, and the writer
            // turns it down. The failed write must not keep Finish below from working.
            EXPECT_EQ(after.samples[1].stream, MF_SINK_WRITER_INVALID_STREAM_INDEX);
            EXPECT_FALSE(after.samples[1].accepted);
        }
        recording.Finish();
    }
}

TEST_F(SinkWriterRecorderStreams, ConstructionCallsThePlatformInOrder) {
    Recording recording(Codec::HEVC);
    std::vector<std::string> log = fake::Log();
    // The one-time start-up may or may not have happened in this process yet.
    log.erase(std::remove_if(log.begin(), log.end(),
                             [](const std::string& e) {
                                 // rfind with position 0 can match only at the start of the entry,
                                 // which makes it a prefix test.
                                 return e.rfind("CoInitializeEx", 0) == 0 || e.rfind("MFStartup", 0) == 0 ||
                                        e.rfind("MFTRegisterLocalByCLSID", 0) == 0;
                             }),
              log.end());
    // Attribute setters are checked above; here only the steps around them.
    log.erase(std::remove_if(log.begin(), log.end(),
                             [](const std::string& e) { return e.rfind("mediaType.Set", 0) == 0; }),
              log.end());
    // Each object is released as soon as the writer has taken it, before the next one is created.
    // Video is added first and so gets index 0, audio index 1, and writing begins only after both
    // streams have their input types.
    const std::vector<std::string> expected{
        "CoCreateInstance(CLSID_WICImagingFactory2,null,1,IID_IWICImagingFactory)",
        "MFCreateAttributes(1)",
        "attributes.SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK)",
        "MFCreateSinkWriterFromURL(clips/out.mp4,null,set)",
        "attributes.Release()=0",
        "MFCreateMediaType()",
        "sinkWriter.AddStream(set)",
        "mediaType.Release()=0",
        "MFCreateMediaType()",
        "sinkWriter.SetInputMediaType(0,set,null)",
        "mediaType.Release()=0",
        "MFCreateMediaType()",
        "sinkWriter.AddStream(set)",
        "mediaType.Release()=0",
        "MFCreateMediaType()",
        "sinkWriter.SetInputMediaType(1,set,null)",
        "mediaType.Release()=0",
        "sinkWriter.BeginWriting()",
    };
    EXPECT_EQ(log, expected);
    // The attributes that carried the callback are already released by now, so the writer itself
    // must be holding it.
    EXPECT_TRUE(fake::LastWriter().holdsCallback);
    recording.Finish();
}

// The start-up may have been done by an earlier test in the same process, before this fixture's
// Reset, so the process-wide log is read. Comparing whole one-entry lists checks the count and the
// arguments together.
TEST_F(SinkWriterRecorderStreams, PlatformStartsOnceForBothRecorderKinds) {
    Recording first(Codec::H264);
    Recording second(Codec::HEVC);
    Recording third(Codec::H264);
    EXPECT_EQ(fake::ProcessLogOf("CoInitializeEx"), std::vector<std::string>{"CoInitializeEx(null,6)"});
    EXPECT_EQ(fake::ProcessLogOf("MFStartup"), std::vector<std::string>{"MFStartup(0x20070,0)"});
    EXPECT_EQ(fake::ProcessLogOf("MFTRegisterLocalByCLSID"),
              std::vector<std::string>{
                  "MFTRegisterLocalByCLSID(CLSID_CColorConvertDMO,MFT_CATEGORY_VIDEO_PROCESSOR,\"\",1,0,null,0,null)"});
    third.Finish();
    second.Finish();
    first.Finish();
}

TEST_F(SinkWriterRecorderStreams, WriterIsOpenedOnTheRecordersOwnCopyOfThePath) {
    wchar_t path[32] = L"take-1.mp4";
    RecorderArgs args;
    args.path = path;
    Recording recording(Codec::H264, args);
    // Fills the first 31 elements and spares the last, which is zero from the initialiser, so the
    // array stays terminated. Anything that read the caller's buffer after this point would see a
    // row of x.
    std::fill(std::begin(path), std::end(path) - 1, L'x');

    EXPECT_EQ(fake::LastWriter().path, L"take-1.mp4");
    EXPECT_FALSE(fake::LastWriter().hadByteStream);
    recording.Finish(S_OK);
    // The path is checked again at completion, long after the caller's buffer changed, so the copy
    // has to last for the whole recording.
    EXPECT_EQ(recording.completion->path, L"take-1.mp4");
}
