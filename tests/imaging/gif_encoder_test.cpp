// The GIF encoder of the imaging stand-in: metadata queries, frames reaching
// the file as they commit, and the failures its commit reports.
#include <algorithm>
#include <chrono>
#include <thread>

#include "decoders.h"
#include "imaging_fixture.h"
#include "test_files.h"

namespace hx::test {
namespace {

// Drives the GIF encoder through the factory and compares its result codes, and in places the
// bytes on disk, with what each test expects. Open binds a new encoder to a path through a stream;
// AddFrame then takes one bitmap through palette, converter, frame and metadata, and a test
// usually ends with the encoder's commit. Open stores the encoder in the fixture, where AddFrame
// finds it, so a successful Open has to come first. Writing happens on another thread, so a disk
// error may show up in a later call than the one that caused it.
class GifEncoderTest : public ImagingTest {
protected:
    // An encoder writing to path; false when the file could not be opened.
    bool Open(const std::string& path) {
        EXPECT_EQ(factory->CreateEncoder(GUID_ContainerFormatGif, nullptr, encoder.Put()), S_OK);
        ComRef<IWICStream> stream;
        EXPECT_EQ(factory->CreateStream(stream.Put()), S_OK);
        std::wstring wide(path.begin(), path.end());
        // A path that cannot be opened ends here, with the encoder created but not initialised, so
        // a test must not go on to add frames after a false result.
        if (FAILED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE))) return false;
        return SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache));
    }

    // Adds one indexed frame of the given size; returns the frame commit's result.
    HRESULT AddFrame(UINT width, UINT height, uint16_t delay = 7) {
        // Widened before multiplying, so that the byte count of a large frame is not worked out in
        // 32 bits.
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
        // Red takes the low byte of the pixel's byte offset: 0, 4, 8 and so on up to 252, then 0
        // again from the 65th pixel. Alpha is 255, so the frame is opaque.
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<uint8_t>(i), rgba[i + 3] = 255;
        ComRef<IWICBitmap> bitmap = Bitmap(width, height, rgba);
        ComRef<IWICPalette> palette;
        factory->CreatePalette(palette.Put());
        // Fitted to the same bitmap that the converter reads below; a converter to indices refuses
        // a palette fitted to another one.
        palette->InitializeFromBitmap(bitmap.get(), 256, TRUE);
        ComRef<IWICFormatConverter> converter;
        factory->CreateFormatConverter(converter.Put());
        converter->Initialize(bitmap.get(), GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeErrorDiffusion,
                              palette.get(), 0.0, WICBitmapPaletteTypeCustom);
        ComRef<IWICBitmapFrameEncode> frame;
        EXPECT_EQ(encoder->CreateNewFrame(frame.Put(), nullptr), S_OK);
        EXPECT_EQ(frame->Initialize(nullptr), S_OK);
        // Kept rather than checked on the spot, because some tests want this write to fail; the
        // steps after it run either way.
        HRESULT written = frame->WriteSource(converter.get(), nullptr);
        ComRef<IWICMetadataQueryWriter> metadata;
        EXPECT_EQ(frame->GetMetadataQueryWriter(metadata.Put()), S_OK);
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI2;
        v.uiVal = delay;
        EXPECT_EQ(metadata->SetMetadataByName(L"/grctlext/Delay", &v), S_OK);
        HRESULT committed = frame->Commit();
        // A refused write leaves the frame without pixels, so its commit fails too, but with a
        // wrong-state code. The write's own result goes first because it names the cause.
        return FAILED(written) ? written : committed;
    }

    ComRef<IWICBitmapEncoder> encoder;
};

// Runs a table of queries against the file's metadata writer, then adds a frame and decodes the
// file to see that the accepted values reached it.
TEST_F(GifEncoderTest, MetadataQueriesAreCheckedByNameAndType) {
    ScratchDir dir;
    ASSERT_TRUE(Open(dir.File("m.gif")));
    ComRef<IWICMetadataQueryWriter> file;
    ASSERT_EQ(encoder->GetMetadataQueryWriter(file.Put()), S_OK);
    // Eleven identifier bytes and a spare one, so that the case passing 12 elements, refused for
    // its length, still stays inside the array.
    UCHAR id[12] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0};
    UCHAR badData[3] = {5, 1, 0};  // claims five bytes, holds two
    PROPVARIANT bytes;
    PropVariantInit(&bytes);
    bytes.vt = VT_VECTOR | VT_UI1;
    // Points at the stack, not at memory from CoTaskMemAlloc, so this variant must not be given to
    // PropVariantClear.
    bytes.caub.pElems = id;
    PROPVARIANT ui2;
    PropVariantInit(&ui2);
    ui2.vt = VT_UI2;
    ui2.uiVal = 9;
    PROPVARIANT ui4;
    PropVariantInit(&ui4);
    ui4.vt = VT_UI4;

    struct Case {
        const wchar_t* name;
        PROPVARIANT* value;
        ULONG elements;
        UCHAR* data;
        HRESULT expected;
    };
    const Case cases[] = {
        {L"/appext/Application", &bytes, 11, id, S_OK},
        {L"/appext/Application", &bytes, 12, id, E_INVALIDARG},
        {L"/appext/Application", &ui2, 0, nullptr, WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE},
        {L"/appext/Data", &bytes, 3, badData, E_INVALIDARG},
        {L"/logscrdesc/Width", &ui2, 0, nullptr, S_OK},
        {L"/logscrdesc/Width", &ui4, 0, nullptr, WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE},
        {L"/logscrdesc/Colour", &ui2, 0, nullptr, WINCODEC_ERR_PROPERTYNOTFOUND},
        {L"/grctlext/Delay", &ui2, 0, nullptr, WINCODEC_ERR_PROPERTYNOTFOUND},  // a frame's, not the file's
    };
    for (const Case& c : cases) {
        // The cases share one byte variant, so its count and pointer are set again before each
        // call that uses it; the integer cases have no data and leave their variants alone.
        if (c.data) {
            c.value->caub.cElems = c.elements;
            c.value->caub.pElems = c.data;
        }
        EXPECT_EQ(file->SetMetadataByName(c.name, c.value), c.expected);
    }
    EXPECT_EQ(file->SetMetadataByName(nullptr, &ui2), E_INVALIDARG);
    EXPECT_EQ(file->SetMetadataByName(L"/logscrdesc/Width", nullptr), E_INVALIDARG);

    ASSERT_EQ(AddFrame(3, 2), S_OK);
    // The file's blocks are written with the first frame; they are fixed from then on.
    EXPECT_EQ(file->SetMetadataByName(L"/logscrdesc/Height", &ui2), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(encoder->Commit(), S_OK);
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
    GifInfo gif = DecodeGif(dir.File("m.gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    // 9 is the width set through the accepted query, not the frame's own 3. The delay of 7 checked
    // below is AddFrame's default.
    EXPECT_EQ(gif.screenWidth, 9);
    ASSERT_EQ(gif.frames.size(), 1u);
    EXPECT_EQ(gif.frames[0].delay, 7);
}

// Takes a frame through its states by hand. Its commit fails before Initialize and again before
// any pixels are written, and the encoder's commit then repeats the wrong-state error instead of
// reporting that there are no frames.
TEST_F(GifEncoderTest, FramesMustMatchWhatTheirDescriptorSays) {
    ScratchDir dir;
    ASSERT_TRUE(Open(dir.File("d.gif")));
    ComRef<IWICBitmapFrameEncode> frame;
    ASSERT_EQ(encoder->CreateNewFrame(frame.Put(), nullptr), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE) << "not initialised";
    ASSERT_EQ(frame->Initialize(nullptr), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE) << "no pixels";
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE) << "the empty frame latched";
}

// Indices of a source's own, with no palette fitted to anything: what a
// host's imaging objects, or another platform's, would hand over.
class ForeignIndices final : public ComObject<IWICBitmapSource> {
public:
    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        *width = *height = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat8bppIndexed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return S_OK; }
    // Ignores the rectangle and the stride and zeroes as many bytes as the caller says the buffer
    // holds, so the indices it gives are all 0.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect*, UINT, UINT size, BYTE* buffer) override {
        std::fill(buffer, buffer + size, 0);
        return S_OK;
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICBitmapSource; }
};

// A frame is only ever a converter's pixels still to be fitted: anything
// else written as one is refused, and fails the file.
TEST_F(GifEncoderTest, AFrameFromAnythingButAConverterToIndicesFailsTheFile) {
    ScratchDir dir;
    std::vector<uint8_t> rgba(16, 0xFF);
    ComRef<IWICBitmap> bitmap = Bitmap(2, 2, rgba);
    ComRef<IWICFormatConverter> unopened;
    ASSERT_EQ(factory->CreateFormatConverter(unopened.Put()), S_OK);
    ComRef<IWICBitmapSource> foreign;
    ASSERT_EQ(Hand(new ForeignIndices(), foreign.Put()), S_OK);
    struct Case {
        const char* what;
        IWICBitmapSource* source;
        HRESULT expected;
    };
    const Case cases[] = {
        {"RGBA pixels", bitmap.get(), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"a converter not initialised", unopened.get(), WINCODEC_ERR_NOTINITIALIZED},
        {"indices of another source", foreign.get(), WINCODEC_ERR_UNSUPPORTEDOPERATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened anew for each case, because an encoder holds on to its first failure: a reused
        // one would report the previous case's code at its commit.
        ASSERT_TRUE(Open(dir.File("refused.gif")));
        ComRef<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(encoder->CreateNewFrame(frame.Put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        EXPECT_EQ(frame->WriteSource(c.source, nullptr), c.expected);
        EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE) << "a frame without pixels";
        EXPECT_EQ(encoder->Commit(), c.expected) << "the first failure";
    }
}

// Three causes that the encoder's commit has to tell apart: no frame was added, the device is
// full, or a frame is too large for the format.
TEST_F(GifEncoderTest, CommitFailsWithoutFramesOnFullDiskAndForOversizeFrames) {
    ScratchDir dir;
    {
        ASSERT_TRUE(Open(dir.File("none.gif")));
        EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_CODECNOFRAMES);
    }
    {
        ASSERT_TRUE(Open("/dev/full"));
        // The result is left unchecked because the write runs on the encoder's thread: the frame
        // may commit before the failure is known. The encoder's commit must report it in either
        // case.
        AddFrame(4, 4);
        EXPECT_EQ(encoder->Commit(), ERROR_DISK_FULL_RESULT);
    }
    {
        ASSERT_TRUE(Open(dir.File("wide.gif")));
        // GIF stores a frame's width in 16 bits, so 65535 is the largest and 65536 is one too
        // many.
        EXPECT_EQ(AddFrame(65536, 1), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
        EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    }
    // A missing parent directory and a directory in place of a file both fail as the stream is
    // opened, before the encoder is initialised.
    EXPECT_FALSE(Open(dir.File("missing/x.gif")));
    EXPECT_FALSE(Open(dir.path()));
}

// Frames are written on the encoder's own thread: a write that fails there
// fails the frames committed after it, and the encoder's commit.
TEST_F(GifEncoderTest, AWriteFailureReachesLaterFramesAndTheCommit) {
    ASSERT_TRUE(Open("/dev/full"));
    HRESULT committed = S_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Adds frames until the writing thread's error comes back through one of them. If it never
    // does, the deadline ends the loop with S_OK still held, and the check below fails.
    while (committed == S_OK && std::chrono::steady_clock::now() < deadline) {
        committed = AddFrame(8, 8);
        if (committed == S_OK) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(committed, ERROR_DISK_FULL_RESULT);
    EXPECT_EQ(AddFrame(8, 8), ERROR_DISK_FULL_RESULT) << "the error stays";
    EXPECT_EQ(encoder->Commit(), ERROR_DISK_FULL_RESULT);
}

// An encoder let go without its commit, frames still on their way, stops
// without finishing the file and without touching what it let go.
TEST_F(GifEncoderTest, LettingGoWithFramesOnTheirWayStopsCleanly) {
    ScratchDir dir;
    // Different numbers of frames vary how much work may still be pending when the encoder is let
    // go.
    for (int frames : {1, 2, 5}) {
        ASSERT_TRUE(Open(dir.File("dropped.gif")));
        for (int i = 0; i < frames; ++i) EXPECT_EQ(AddFrame(320, 200), S_OK);
        // Assigning an empty reference drops the fixture's hold on the encoder, with no commit
        // before it.
        encoder = ComRef<IWICBitmapEncoder>();
        const std::string bytes = ReadFile(dir.File("dropped.gif"));
        // How far the writing got depends on timing: an empty file is accepted, but one with any
        // content has to begin with the GIF signature.
        if (!bytes.empty()) {
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        }
    }
}

// Work asked of a stream or encoder that was never opened is refused as not initialised, while a
// null name, an empty name or read access is refused as a bad argument.
TEST_F(GifEncoderTest, UnopenedStreamAndEncoderRefuseWork) {
    ComRef<IWICStream> stream;
    ASSERT_EQ(factory->CreateStream(stream.Put()), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(stream->InitializeFromFilename(nullptr, GENERIC_WRITE), E_INVALIDARG);
    EXPECT_EQ(stream->InitializeFromFilename(L"", GENERIC_WRITE), E_INVALIDARG);
    EXPECT_EQ(stream->InitializeFromFilename(L"/tmp/x", GENERIC_READ), E_INVALIDARG);
    ComRef<IWICBitmapEncoder> unopened;
    ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatGif, nullptr, unopened.Put()), S_OK);
    ComRef<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(unopened->CreateNewFrame(frame.Put(), nullptr), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(unopened->Commit(), WINCODEC_ERR_NOTINITIALIZED);
    ComRef<IWICBitmapEncoder> other;
    // A pixel format's GUID names no container, so no encoder is found and the reference stays
    // empty.
    EXPECT_EQ(factory->CreateEncoder(GUID_WICPixelFormat32bppRGBA, nullptr, other.Put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_FALSE(other);
}

}  // namespace
}  // namespace hx::test
