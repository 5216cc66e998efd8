// The GIF recorder against the recording fake of the platform: the calls it
// makes, in order, with their arguments and releases. The encoder behind
// these calls may change how it works; the recorder's calls stay as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "gif/gif_recorder.h"

namespace {

// The tests drive a recorder made by the fixture and read two records of what it did: the fake's
// call log, compared as exact text and in order, and this struct, filled in by the recorder's
// callback. Callbacks are counted, not just flagged, so that a second one would fail the test.
struct Completion {
    int calls = 0;
    bool gotPath = false;
    std::wstring path;
};

class GifRecorderCalls : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    // Holds only if the test finished its recorder or a refused frame made it let go, so a new
    // test that creates a recorder must also finish it.
    void TearDown() override { EXPECT_EQ(fake::LiveObjects(), 0); }

    // Created as the exports create it: the recorder frees itself at its finish.
    hx::GIFRecorder* Create(int width, int height, float frameDuration, const wchar_t* path) {
        // The callback holds its own reference to the current Completion, so replacing the
        // fixture's member later does not redirect a recorder that already exists. The returned
        // pointer must not be used after FinishWriting.
        return new hx::GIFRecorder(width, height, frameDuration, path, [c = completion](const wchar_t* p, bool completed) {
            ++c->calls;
            c->gotPath = completed;
            // The path is read only on success; a failed recording may have none to copy.
            c->path = completed ? p : L"";
        });
    }

    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
};

// NETSCAPE2.0, then the loop sub-block: loop forever.
const std::string kLoopApplication = "bytes:4e45545343415045322e30";
// Sub-block length 3, the byte 01, a 16-bit loop count of zero, and the zero that ends the
// sequence.
const std::string kLoopData = "bytes:0301000000";

TEST_F(GifRecorderCalls, CreationOpensTheEncoderAndSetsTheFileBlocks) {
    hx::GIFRecorder* recorder = Create(6, 5, 0.1f, L"clips/out.gif");
    const std::vector<std::string> expected{
        "CoCreateInstance(CLSID_WICImagingFactory2,null,1,IID_IWICImagingFactory)",
        "imagingFactory.CreateEncoder(GUID_ContainerFormatGif,null)",
        "imagingFactory.CreateStream()",
        "stream.InitializeFromFilename(clips/out.gif,0x40000000)",
        "encoder.Initialize(set,2)",
        "stream.Release()=1",  // the encoder keeps it
        "encoder.GetMetadataQueryWriter()",
        "metadataWriter.SetMetadataByName(/appext/Application," + kLoopApplication + ")",
        "metadataWriter.SetMetadataByName(/appext/Data," + kLoopData + ")",
        "metadataWriter.SetMetadataByName(/logscrdesc/Width,ui2:6)",
        "metadataWriter.SetMetadataByName(/logscrdesc/Height,ui2:5)",
        "metadataWriter.Release()=0",
    };
    // Compared before the finish, which would add its own calls to the log. The finish then
    // releases the encoder and the factory for the check in TearDown.
    EXPECT_EQ(fake::Log(), expected);
    recorder->FinishWriting();
}

TEST_F(GifRecorderCalls, EachFrameGoesThroughTheSameObjectsInOrder) {
    hx::GIFRecorder* recorder = Create(2, 3, 0.25f, L"clips/out.gif");
    // Two by three pixels of four bytes: the stride of 8 and the size of 24 in the first expected
    // call come from here.
    const std::vector<uint8_t> pixels(2 * 3 * 4, 0x40);
    // The second round expects the same list as the first, so the bitmap, palette and converter
    // are made anew for each frame and none is kept from the frame before.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        fake::ClearLog();
        recorder->CommitFrame(pixels.data(), 123);
        // The delay is in hundredths of a second, so 0.25 s becomes 25; the timestamp 123 appears
        // in no call. The flip is there because the host's buffer starts with the bottom row.
        const std::vector<std::string> expected{
            "imagingFactory.CreateBitmapFromMemory(2,3,GUID_WICPixelFormat32bppRGBA,8,24,set)",
            "imagingFactory.CreateBitmapFlipRotator()",
            "flipRotator.Initialize(set,16)",
            "imagingFactory.CreatePalette()",
            "palette.InitializeFromBitmap(set,256,1)",
            "imagingFactory.CreateFormatConverter()",
            "formatConverter.Initialize(set,GUID_WICPixelFormat8bppIndexed,8,set,0.000000,7)",
            "encoder.CreateNewFrame(set,null)",
            "frameEncode.Initialize(null)",
            "frameEncode.WriteSource(set,null)",
            "frameEncode.GetMetadataQueryWriter()",
            "metadataWriter.SetMetadataByName(/grctlext/Delay,ui2:25)",
            "metadataWriter.SetMetadataByName(/imgdesc/Width,ui2:2)",
            "metadataWriter.SetMetadataByName(/imgdesc/Height,ui2:3)",
            "frameEncode.Commit()",
            "formatConverter.Release()=1",  // the view of it as a bitmap source
            "flipRotator.Release()=0",
            "formatConverter.Release()=0",
            "palette.Release()=0",
            "metadataWriter.Release()=0",
            "frameEncode.Release()=0",
            "memoryBitmap.Release()=0",
        };
        EXPECT_EQ(fake::Log(), expected);
    }
    fake::ClearLog();
    recorder->FinishWriting();
    // The encoder is committed before its release, and the factory goes last.
    EXPECT_EQ(fake::Log(), (std::vector<std::string>{"encoder.Commit()", "encoder.Release()=0",
                                                     "imagingFactory.Release()=0"}));
    // Checked without waiting: the callback has run by the time FinishWriting returns.
    EXPECT_EQ(completion->calls, 1);
    EXPECT_TRUE(completion->gotPath);
    EXPECT_EQ(completion->path, L"clips/out.gif");
}

// A frame the encoder refuses ends the recording: everything is let go at
// once, later frames reach nothing, and the finish reports no file.
TEST_F(GifRecorderCalls, ARefusedFrameLetsTheEncoderGoAndLaterFramesReachNothing) {
    // The refusals fall at different depths: at the palette no frame has been created yet, at
    // WriteSource one is open, and at Commit it has been filled. The cleanup therefore starts with
    // different objects held.
    for (const char* refused : {"frameEncode.Commit", "frameEncode.WriteSource", "palette.InitializeFromBitmap"}) {
        SCOPED_TRACE(refused);
        fake::Reset();
        // A fresh count for each round, set before Create because the callback copies the pointer
        // there; otherwise the second round would end with two calls.
        completion = std::make_shared<Completion>();
        hx::GIFRecorder* recorder = Create(2, 3, 0.1f, L"clips/out.gif");
        fake::FailCall(refused, fake::Fault::Fails);
        const std::vector<uint8_t> pixels(2 * 3 * 4, 0x40);
        recorder->CommitFrame(pixels.data(), 0);
        // Checked before the finish, so the release has to come from the failed commit itself.
        EXPECT_EQ(fake::LiveObjects(), 0) << "the encoder and the factory are let go";
        fake::ClearLog();
        recorder->CommitFrame(pixels.data(), 1);
        EXPECT_TRUE(fake::Log().empty());
        // The finish is still needed after a failure: it makes the one callback, without a path,
        // and frees the recorder.
        recorder->FinishWriting();
        EXPECT_EQ(completion->calls, 1);
        EXPECT_FALSE(completion->gotPath);
    }
}

}  // namespace
