// What CommitSamples hands the writer, and when.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "recorder_harness.h"

using namespace sinkwriter_test;

namespace {

class SinkWriterRecorderSamples : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(fake::LiveObjects(), 0); }

    // Audio is dropped until a frame has been committed, so the audio tests call this first. The
    // 4x2 frame matches the default RecorderArgs. It leaves a video sample and its log entries
    // behind, which tests have to filter out or clear.
    void OpenGate(hx::IMediaRecorder* recorder) {
        const auto pixels = Frame(4, 2);
        recorder->CommitFrame(pixels.data(), 0);
    }
};

// Copying the bytes avoids reading them through a misaligned pointer. The values come out in the
// machine's byte order, and an odd last byte would be ignored.
std::vector<int16_t> Values(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// Stream 0 carries the frames and stream 1 the audio, so the frame that opened the gate does not
// appear in the result.
std::vector<fake::SampleRecord> AudioSamples() {
    std::vector<fake::SampleRecord> audio;
    for (const auto& s : fake::LastWriter().samples)
        if (s.stream == 1) audio.push_back(s);
    return audio;
}

}  // namespace

TEST_F(SinkWriterRecorderSamples, FloatsBecomeSaturated16BitValues) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383, and 0.99999
    // gives 32766. As -1.0 maps to -32767, -32768 is reached just beyond it. The limit has to
    // apply before the conversion to an integer, since 70000 * 32767 = 2293690000 no longer fits
    // 32 bits. NaN compares false with both limits and needs its own result, 0.
    const std::pair<float, int16_t> cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {1.0f / 32767.0f, 1},
        {-1.0000305f, -32768},
        {0.99999f, 32766},
        {1.0001f, 32767},
        {1.5f, 32767},
        {2.0f, 32767},
        {-2.0f, -32768},
        {70000.0f, 32767},
        {-70000.0f, -32768},
        {3e9f, 32767},
        {inf, 32767},
        {-inf, -32768},
        {std::nanf(""), 0},
    };
    std::vector<float> input;
    std::vector<int16_t> expected;
    for (const auto& c : cases) {
        input.push_back(c.first);
        expected.push_back(c.second);
    }
    Recording recording;
    OpenGate(recording.recorder);
    recording.recorder->CommitSamples(input.data(), int(input.size()), 0);
    const auto audio = AudioSamples();
    ASSERT_EQ(audio.size(), 1u);
    // The 19 values arrive as one block and leave as one sample of 38 bytes.
    EXPECT_EQ(audio[0].maxLength, input.size() * 2);
    EXPECT_EQ(Values(audio[0].bytes), expected);
    recording.Finish();
}

TEST_F(SinkWriterRecorderSamples, ValuesAreLittleEndianInTheHostsOrder) {
    // Three values on a two-channel recording: nothing aligns blocks to frames.
    const float input[3] = {1.0f, -1.0f, 0.5f};
    Recording recording;
    OpenGate(recording.recorder);
    recording.recorder->CommitSamples(input, 3, 0);
    const auto audio = AudioSamples();
    ASSERT_EQ(audio.size(), 1u);
    // 32767 is 0x7FFF, -32767 is 0x8001 and 16383 is 0x3FFF, each stored with its low byte first.
    EXPECT_EQ(audio[0].bytes, (std::vector<uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F}));
    recording.Finish();
}

TEST_F(SinkWriterRecorderSamples, AudioWaitsForTheFirstFrame) {
    const float early[2] = {0.25f, 0.25f}, late[2] = {0.5f, 0.5f};
    Recording recording;
    // Removes the calls of the construction, so an empty log below means the early blocks caused
    // none.
    fake::ClearLog();
    recording.recorder->CommitSamples(early, 2, 100);
    recording.recorder->CommitSamples(early, 2, 200);
    EXPECT_TRUE(fake::Log().empty());  // not even a sample was created
    OpenGate(recording.recorder);
    recording.recorder->CommitSamples(late, 2, 300);
    const auto audio = AudioSamples();
    // A single sample shows that the early blocks were discarded and not kept for later. Its time,
    // 300 / 100 = 3, belongs to the late block.
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].time, 3);
    EXPECT_EQ(Values(audio[0].bytes), (std::vector<int16_t>{16383, 16383}));
    recording.Finish();
}

TEST_F(SinkWriterRecorderSamples, RefusedFirstFrameStillOpensTheGate) {
    fake::FailCall("sinkWriter.WriteSample", fake::Fault::Fails);
    Recording recording;
    OpenGate(recording.recorder);
    const float block[2] = {0.5f, -0.5f};
    recording.recorder->CommitSamples(block, 2, 0);
    // The gate depends on a frame having been handed to the writer, not on the writer accepting
    // it, so the audio write on stream 1 is still attempted.
    EXPECT_EQ(fake::LogOf("sinkWriter.WriteSample"),
              (std::vector<std::string>{"sinkWriter.WriteSample(0)", "sinkWriter.WriteSample(1)"}));
    recording.Finish();
}

TEST_F(SinkWriterRecorderSamples, CallsAndReleasesInOrder) {
    Recording recording;
    OpenGate(recording.recorder);
    fake::ClearLog();
    const float block[2] = {0.5f, -0.5f};
    recording.recorder->CommitSamples(block, 2, -199);
    // Two values take 4 bytes, and -199 / 100 is cut to -1. The buffer joins the sample before it
    // is filled, which works because the sample refers to the same buffer; the data must be in
    // place by WriteSample.
    const std::vector<std::string> expected{
        "MFCreateSample()",
        "MFCreateMemoryBuffer(4)",
        "mediaBuffer.SetCurrentLength(4)",
        "sample.AddBuffer(set)",
        "sample.SetSampleTime(-1)",
        "mediaBuffer.Lock(max=null,current=null)",
        "mediaBuffer.Unlock()",
        "sinkWriter.WriteSample(1)",
        "mediaBuffer.Release()=1",  // the sample still holds it
        "sample.Release()=0",
    };
    EXPECT_EQ(fake::Log(), expected);
    recording.Finish();
}

TEST_F(SinkWriterRecorderSamples, BlockSizesAndBuffers) {
    struct Case {
        const char* what;
        bool nullBuffer;
        int count;
        bool written;
        size_t bytes;
    };
    // A count of 0 with a real buffer is still written, as a sample without bytes, while a null
    // buffer is refused even when the count is 0. Doubling INT32_MIN to get a byte size would
    // overflow, so the sign has to be checked first.
    const Case cases[] = {
        {"empty block", false, 0, true, 0},
        {"one value", false, 1, true, 2},
        {"null buffer", true, 4, false, 0},
        {"null empty buffer", true, 0, false, 0},
        {"negative count", false, -4, false, 0},
        {"most negative count", false, INT32_MIN, false, 0},
    };
    const float block[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        Recording recording;
        OpenGate(recording.recorder);
        recording.recorder->CommitSamples(c.nullBuffer ? nullptr : block, c.count, 5000);
        const auto audio = AudioSamples();
        ASSERT_EQ(audio.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(audio[0].bytes.size(), c.bytes);
            EXPECT_EQ(audio[0].maxLength, c.bytes);
            EXPECT_EQ(audio[0].time, 50);
        } else {
            // The refusal comes before a sample is created, not merely before it is written.
            EXPECT_TRUE(fake::LogOf("MFCreateSample").size() == 1u);  // the frame's only
        }
        recording.Finish();
    }
}
