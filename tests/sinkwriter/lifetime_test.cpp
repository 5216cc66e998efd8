// Reference counting, finalization and the end of a sink-writer recorder.
#include <gtest/gtest.h>

#include <cstring>

#include "interface/completion_adaptor.h"
#include "recorder_harness.h"

using namespace sinkwriter_test;

namespace {

// A Recording holds a plain pointer and has no destructor that frees the recorder. The fake
// objects therefore go away only if finishing makes the recorder and the platform release each
// other, and TearDown checks that this happened.
class SinkWriterRecorderLifetime : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override { EXPECT_EQ(fake::LiveObjects(), 0); }
};

// The count on the callback interface, read through an AddRef/Release pair.
ULONG CountOf(IMFSinkWriterCallback* callback) {
    // Release returns the count after its own decrement, which equals the count before the pair: 1
    // goes to 2 and back to 1. The caller must know that a reference exists, because with none
    // this Release would be the last one.
    callback->AddRef();
    return callback->Release();
}

}  // namespace

TEST_F(SinkWriterRecorderLifetime, OnlyTheWriterHoldsTheRecorder) {
    Recording recording;
    IMFSinkWriterCallback* callback = fake::WriterCallback();
    ASSERT_NE(callback, nullptr);
    // The count starts at 0, and the recorder's guard of its construction
    // is held from before the store is handed it.
    EXPECT_EQ(fake::StoreAddRefResult(), 2u);
    // The construction guard and the attribute store have both let go by now, which leaves the
    // writer's reference.
    EXPECT_EQ(CountOf(callback), 1u);
    EXPECT_EQ(callback->AddRef(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    recording.Finish();
}

TEST_F(SinkWriterRecorderLifetime, QueryInterfaceAnswersTheCallbackAndIUnknownOnly) {
    Recording recording;
    IMFSinkWriterCallback* callback = fake::WriterCallback();
    ASSERT_NE(callback, nullptr);
    struct Case {
        const char* name;
        const IID* iid;
        bool answered;
    };
    const Case cases[] = {
        {"IMFSinkWriterCallback", &IID_IMFSinkWriterCallback, true},
        {"IUnknown", &IID_IUnknown, true},
        {"IMFSinkWriter", &IID_IMFSinkWriter, false},
        {"IMFAttributes", &IID_IMFAttributes, false},
        {"IWICImagingFactory", &IID_IWICImagingFactory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value shows that a refused query clears the pointer, as COM requires,
        // and does not merely leave it alone.
        void* out = reinterpret_cast<void*>(&recording);  // must be overwritten
        const HRESULT hr = callback->QueryInterface(*c.iid, &out);
        if (c.answered) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(out, static_cast<void*>(callback));
            // A successful query adds a reference for the caller. It is given back right after, so
            // the next case starts from a count of 1 again.
            EXPECT_EQ(CountOf(callback), 2u);
            callback->Release();
        } else {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(CountOf(callback), 1u);
        }
    }
    recording.Finish();
}

TEST_F(SinkWriterRecorderLifetime, OnMarkerChangesNothing) {
    Recording recording;
    IMFSinkWriterCallback* callback = fake::WriterCallback();
    ASSERT_NE(callback, nullptr);
    // Both a null and a real context are passed, with the lowest and the highest stream index,
    // since the callback must not depend on either argument.
    int context = 0;
    EXPECT_EQ(callback->OnMarker(0, nullptr), S_OK);
    EXPECT_EQ(callback->OnMarker(0xFFFFFFFFu, &context), S_OK);
    EXPECT_EQ(CountOf(callback), 1u);
    EXPECT_EQ(recording.completion->Calls(), 0);
    recording.Finish();
}

TEST_F(SinkWriterRecorderLifetime, FinalizationStatusDecidesThePath) {
    // S_FALSE and 2 are not failures by the sign of an HRESULT, yet they yield no path: nothing
    // but S_OK itself counts as a finished file.
    const std::pair<HRESULT, bool> cases[] = {
        {S_OK, true}, {S_FALSE, false}, {E_FAIL, false}, {MF_E_SINK_NO_SAMPLES_PROCESSED, false}, {2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << std::hex << c.first);
        fake::Reset();
        Recording recording;
        const auto pixels = Frame(4, 2);
        recording.recorder->CommitFrame(pixels.data(), 0);
        // Called directly and not through Recording::Finish, because the state between the start
        // and the end of finalization is checked here.
        recording.recorder->FinishWriting();
        // FinishWriting only starts finalization.
        EXPECT_EQ(fake::LastWriter().finalizeCalls, 1);
        EXPECT_EQ(recording.completion->Calls(), 0);
        EXPECT_FALSE(recording.completion->destroyed);

        // Delivers the status from a thread of the fake platform and returns that thread's id, so
        // the handler can be shown to run there and not on the test's thread.
        const std::thread::id worker = fake::DriveFinalize(c.first);
        Completion& done = *recording.completion;
        EXPECT_EQ(done.Calls(), 1);
        EXPECT_EQ(done.gotPath, c.second);
        EXPECT_EQ(done.path, c.second ? L"clips/out.mp4" : L"");
        EXPECT_EQ(done.thread, worker);
        EXPECT_NE(done.thread, std::this_thread::get_id());
        // By the call the recorder has let go of its writer (only the
        // finalizing platform holds it) and of its imaging factory.
        EXPECT_EQ(done.writerRefsDuringCall, 1u);
        EXPECT_EQ(done.factoriesDuringCall, 0);
        // The handler has to stay whole while it runs and be gone afterwards, so the two flags are
        // read as a pair.
        EXPECT_FALSE(done.destroyedBeforeCall);
        EXPECT_TRUE(done.destroyed);
    }
}

// The handler, and the host's callback and context with it, go with the end
// of the recording, not with the platform's last reference: a platform
// object that lets go later only frees the emptied recorder.
TEST_F(SinkWriterRecorderLifetime, LastReleaseDestroysTheRecorder) {
    Recording recording;
    IMFSinkWriterCallback* callback = fake::WriterCallback();
    ASSERT_NE(callback, nullptr);
    // Raises the count from 1 to 2, so one reference is left when the writer lets go.
    callback->AddRef();  // a platform object that lets go later than the writer
    recording.Finish(S_OK);
    EXPECT_EQ(recording.completion->Calls(), 1);
    // The recorder itself still exists here. A count of zero shows that it gave up its platform
    // objects at the end of the recording and did not wait for its own destruction.
    EXPECT_EQ(fake::LiveObjects(), 0);
    EXPECT_TRUE(recording.completion->destroyed);
    // This takes the count to 0 and frees the recorder, so callback must not be used after it.
    EXPECT_EQ(callback->Release(), 0u);
}

TEST_F(SinkWriterRecorderLifetime, HostCallbackGetsItsContextAndTheNarrowPath) {
    struct Host {
        int calls = 0;
        std::string path;
        bool nullPath = false;
    };
    const std::pair<HRESULT, const char*> cases[] = {{S_OK, "clips/out.mp4"}, {E_FAIL, nullptr}};
    for (const auto& c : cases) {
        fake::Reset();
        Host host;
        // The lambda captures nothing and reaches host through the context pointer alone, so a
        // call counted in host also proves that the context was passed on.
        RecordingCallback callback = [](void* context, const char* path) {
            auto* h = static_cast<Host*>(context);
            ++h->calls;
            h->nullPath = path == nullptr;
            // The text is copied during the call, so the test does not rely on the pointer staying
            // valid after it.
            h->path = path ? path : "";
        };
        // Recording would install its watching handler, so the recorder is created directly here
        // with the handler made for the host's callback.
        hx::IMediaRecorder* recorder =
            CreateRecorder(Codec::H264, RecorderArgs(), hx::MakeCompletionHandler(callback, &host));
        recorder->FinishWriting();
        fake::DriveFinalize(c.first);
        EXPECT_EQ(host.calls, 1);
        EXPECT_EQ(host.nullPath, c.second == nullptr);
        if (c.second) {
            EXPECT_EQ(host.path, c.second);
        }
    }
}

TEST_F(SinkWriterRecorderLifetime, WithoutAUsableWriterFinishingEndsAtOnce) {
    struct Case {
        const char* what;
        const char* call;  // null: the writer is created but ignores the callback
        fake::Fault fault;
    };
    // These are the ways to end up without a writer that will report back: creation fails or
    // returns nothing, the attribute store that carries the callback is missing, the callback
    // cannot be put into it, or the writer never takes it up.
    const Case cases[] = {
        {"writer creation fails", "MFCreateSinkWriterFromURL", fake::Fault::Fails},
        {"writer creation yields nothing", "MFCreateSinkWriterFromURL", fake::Fault::YieldsNoObject},
        {"no attribute store", "MFCreateAttributes", fake::Fault::Fails},
        {"attribute store yields nothing", "MFCreateAttributes", fake::Fault::YieldsNoObject},
        {"callback not stored", "attributes.SetUnknown", fake::Fault::Fails},
        {"writer ignores the callback", nullptr, fake::Fault::Fails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        // The fault must be armed before the Recording is constructed, because the constructor is
        // what creates the store and the writer.
        if (c.call)
            fake::FailCall(c.call, c.fault);
        else
            fake::SetWriterIgnoresCallback(true);
        Recording recording;
        // Taken after construction, so that any later growth of the log comes from the commits.
        const size_t logged = fake::Log().size();
        const auto pixels = Frame(4, 2);
        const float block[2] = {0.5f, 0.5f};
        recording.recorder->CommitFrame(pixels.data(), 0);
        recording.recorder->CommitSamples(block, 2, 0);
        recording.recorder->CommitFrame(nullptr, 0);
        EXPECT_EQ(fake::Log().size(), logged) << "commits reached the platform";

        // No platform callback can arrive in these cases, so FinishWriting has to call the handler
        // itself before it returns. DriveFinalize is left out for the same reason, and the
        // recorder pointer is not used again.
        recording.recorder->FinishWriting();
        Completion& done = *recording.completion;
        EXPECT_EQ(done.Calls(), 1);
        EXPECT_FALSE(done.gotPath);
        EXPECT_EQ(done.thread, std::this_thread::get_id());
        EXPECT_TRUE(done.destroyed);
        EXPECT_EQ(fake::LiveObjects(), 0);
    }
}

TEST_F(SinkWriterRecorderLifetime, RefusedFinalizeEndsOnTheCallingThread) {
    // A refused Finalize brings no later callback, so the recorder reports the end without a path
    // from within FinishWriting.
    fake::FailCall("sinkWriter.Finalize", fake::Fault::Fails);
    Recording recording;
    recording.recorder->FinishWriting();
    Completion& done = *recording.completion;
    EXPECT_EQ(done.Calls(), 1);
    EXPECT_FALSE(done.gotPath);
    EXPECT_EQ(done.thread, std::this_thread::get_id());
    EXPECT_TRUE(done.destroyed);
}

TEST_F(SinkWriterRecorderLifetime, NoImagingFactoryDropsFramesButStillFinishes) {
    // Without the factory a frame cannot be converted and is dropped before the writer sees it.
    // The writer itself exists, so the end still comes through the platform's finalization.
    fake::FailCall("CoCreateInstance", fake::Fault::Fails);
    Recording recording;
    const auto pixels = Frame(4, 2);
    recording.recorder->CommitFrame(pixels.data(), 0);
    EXPECT_TRUE(fake::LastWriter().samples.empty());
    recording.Finish(MF_E_SINK_NO_SAMPLES_PROCESSED);
    EXPECT_EQ(recording.completion->Calls(), 1);
    EXPECT_FALSE(recording.completion->gotPath);
    EXPECT_TRUE(recording.completion->destroyed);
}
