// Every platform call of a whole recording, failing in turn.
#include <gtest/gtest.h>

#include "recorder_harness.h"

using namespace sinkwriter_test;

namespace {

// A recording with audio: two frames, audio blocks before and between them,
// finish, and the platform's end of finalization when a writer can report it.
void RunRecording(Recording& recording) {
    const auto pixels = Frame(4, 2);
    const float block[6] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
    recording.recorder->CommitSamples(block, 6, 0);
    recording.recorder->CommitFrame(pixels.data(), 0);
    recording.recorder->CommitSamples(block, 6, 100);
    recording.recorder->CommitFrame(pixels.data(), 333333);
    recording.Finish(S_OK);
}

// The log entry of the nth counted operation: releases are not counted.
std::string NthOperation(int n) {
    for (const std::string& entry : fake::Log())
        if (entry.find(".Release()") == std::string::npos && --n == 0) return entry;
    return "?";
}

}  // namespace

TEST(SinkWriterRecorderFaults, EveryFailingCallEndsInOneCompletionAndNoLeak) {
    for (Codec codec : {Codec::H264, Codec::HEVC}) {
        // The platform start-up happens once per process; get it out of the count.
        fake::Reset();
        Recording warmUp(codec);
        RunRecording(warmUp);

        fake::Reset();
        Recording clean(codec);
        RunRecording(clean);
        const int operations = fake::OperationCount();
        ASSERT_EQ(clean.completion->Calls(), 1);
        ASSERT_TRUE(clean.completion->gotPath);
        ASSERT_GT(operations, 40);

        for (fake::Fault fault : {fake::Fault::Fails, fake::Fault::YieldsNoObject}) {
            for (int n = 1; n <= operations; ++n) {
                fake::Reset();
                fake::FailOperation(n, fault);
                Recording recording(codec);
                RunRecording(recording);
                SCOPED_TRACE(testing::Message() << (codec == Codec::H264 ? "H264" : "HEVC") << ", "
                                                << (fault == fake::Fault::Fails ? "fails" : "no object")
                                                << ", operation " << n << ": " << NthOperation(n));
                EXPECT_EQ(recording.completion->Calls(), 1);
                EXPECT_TRUE(recording.completion->destroyed);
                EXPECT_EQ(fake::LiveObjects(), 0);
            }
        }
    }
}
