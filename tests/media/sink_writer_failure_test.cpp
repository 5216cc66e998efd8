// The writer's refusals and failures: bad paths, bad types, bad samples, a
// full disk, no pictures, and processes that never finalize.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "media_test_support.h"
#include "process_threads.h"

namespace hx::media::test {
namespace {

// Pushes the sink writer into the cases where it must refuse a call or fail a recording, and
// checks the returned codes, the callback's counts and, in places, the finished file. A usual run
// goes OpenWriter, WriteFrame or WriteAudio, Finalize, then WaitForFinalize. Finalize returning
// S_OK means only that the request was accepted; the outcome arrives later as the callback's
// status, so status and file are read after the wait. Path, type and failure cases come from
// tables whose rows pair a test name with a function that prepares the fault. Several tests
// compare the callback's reference count with a baseline to see that the writer let go of it.
struct PathCase {
    const char* name;
    // A function, not a finished string, so the directories and files a case needs are created
    // when its test runs and not while the table is initialised.
    std::string (*make)();
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Nothing creates the parent directory, while the name itself ends in an accepted extension, so
// only the missing directory can cause the failure.
std::string MissingDirectory() { return TempPath("no_such_dir") + "/clip.mp4"; }
// The name ends in .mp4, so the extension cannot be the reason for the refusal; the directory
// already sitting at that path is.
std::string DirectoryItself() {
    std::string p = TempPath("a_directory.mp4");
    mkdir(p.c_str(), 0700);
    return p;
}
std::string UnknownExtension() { return TempPath("clip.xyz"); }
std::string NoExtension() { return TempPath("clip"); }
// The path ends in "dir.mp4/clip": a search for the last dot in the whole string would find one,
// but the file name itself has no extension.
std::string DotInDirectoryOnly() {
    std::string d = TempPath("dir.mp4");
    mkdir(d.c_str(), 0700);
    return d + "/clip";
}
std::string NotWritable() {
    // Root may write anywhere; a file under a regular file never works.
    std::string f = TempPath("plain_file");
    // Creates an empty regular file. Looking up a name beneath it fails because it is not a
    // directory, whatever the user's rights.
    FILE* fp = std::fopen(f.c_str(), "w");
    if (fp) std::fclose(fp);
    return f + "/clip.mp4";
}

// The names also become the suffixes of the test names, so they must be unique and made of
// letters, digits and underscores.
const PathCase kPathCases[] = {
    {"MissingDirectory", MissingDirectory}, {"DirectoryItself", DirectoryItself},
    {"UnknownExtension", UnknownExtension}, {"NoExtension", NoExtension},
    {"DotInDirectoryOnly", DotInDirectoryOnly}, {"UnderAPlainFile", NotWritable},
};

// The plain tests further down use the same suite name. The parameterised ones are registered
// under the prefix SinkWriterPaths/, which keeps the two groups apart.
class SinkWriterCreate : public ::testing::TestWithParam<PathCase> {};

TEST_P(SinkWriterCreate, FailsWithoutKeepingTheCallback) {
    std::string path = GetParam().make();
    auto cb = NewCallback();
    // Counted before the attribute store takes its own reference, so once the store is gone,
    // anything above this number was left behind by the failed creation.
    const ULONG before = cb->References();
    ComRef<IMFAttributes> attributes;
    ASSERT_EQ(MFCreateAttributes(attributes.Put(), 1), S_OK);
    ASSERT_EQ(attributes->SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, cb.get()), S_OK);
    // Widens byte by byte, which is right only while the path is plain ASCII.
    std::wstring wide(path.begin(), path.end());
    // A junk non-null value, never dereferenced: finding nullptr afterwards proves that the
    // failing call cleared the out pointer.
    IMFSinkWriter* writer = reinterpret_cast<IMFSinkWriter*>(0x1);
    EXPECT_TRUE(FAILED(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, attributes.get(), &writer)));
    EXPECT_EQ(writer, nullptr);
    attributes = ComRef<IMFAttributes>();
    EXPECT_EQ(cb->References(), before);  // the attribute store's reference is gone with it
    EXPECT_EQ(cb->calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterPaths, SinkWriterCreate, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

// Each extension goes through a whole one-picture recording, so a name that is accepted at
// creation but leads to an unusable file is caught too.
TEST(SinkWriterCreate, ExtensionIsMatchedInAnyCase) {
    for (const char* ext : {".MP4", ".M4v", ".mov", ".MOV"}) {
        WriterSetup s;
        s.path = TempPath(std::string("case") + ext);
        auto cb = NewCallback();
        Writer w;
        ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK) << ext;
        auto f = PatternFrame(s.width, s.height);
        ASSERT_EQ(WriteFrame(w, f, s.width, s.height, 0), S_OK);
        ASSERT_EQ(w.sink->Finalize(), S_OK);
        ASSERT_TRUE(cb->WaitForFinalize());
        EXPECT_EQ(cb->status(), S_OK) << ext;
        EXPECT_EQ(ProbeFile(s.path).Frames("video").size(), 1u) << ext;
    }
}

TEST(SinkWriterCreate, RefusesNullArguments) {
    IMFSinkWriter* writer = nullptr;
    EXPECT_EQ(MFCreateSinkWriterFromURL(nullptr, nullptr, nullptr, &writer), E_POINTER);
    EXPECT_EQ(writer, nullptr);
    std::string p = TempPath("null.mp4");
    std::wstring wide(p.begin(), p.end());
    // The path is a good one here, so E_POINTER can only be about the missing out pointer.
    EXPECT_EQ(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, nullptr, nullptr), E_POINTER);
    // A negative HRESULT is a failure; which code an empty path gives is left open.
    EXPECT_EQ(MFCreateSinkWriterFromURL(L"", nullptr, nullptr, &writer) < 0, true);
    EXPECT_EQ(writer, nullptr);
}

// A path far beyond 1023 bytes still names its file.
TEST(SinkWriterCreate, LongPathWorks) {
    std::string dir = TempPath("long");
    mkdir(dir.c_str(), 0700);
    std::string component(200, 'd');
    // Six levels of a slash and 200 letters add 6 * 201 = 1206 bytes, while each single name stays
    // under the usual limit of 255. mkdir does not create parents, so every level is made in turn.
    for (int i = 0; i < 6; ++i) {
        dir += "/" + component;
        mkdir(dir.c_str(), 0700);
    }
    WriterSetup s;
    s.path = dir + "/clip.mp4";
    // Guards the test itself: if the directories were made shorter, the recording could succeed
    // without exercising a long path.
    ASSERT_GT(s.path.size(), 1100u);
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    ASSERT_EQ(WriteFrame(w, PatternFrame(s.width, s.height), s.width, s.height, 0), S_OK);
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    // Looks the file up by its full path, so a writer that cut the name short and recorded
    // elsewhere would fail here.
    EXPECT_EQ(access(s.path.c_str(), R_OK), 0);
}

// Output types the encoders cannot produce are refused by AddStream.
struct TypeCase {
    const char* name;
    // Changes an otherwise good output type in place, so that the change is what gets refused.
    void (*spoil)(IMFMediaType*);
    // Selects the good type to start from: the sound type when true, the picture type when false.
    bool audio;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

void SetGuid(IMFMediaType* t, REFGUID k, REFGUID v) { t->SetGUID(k, v); }

// A frame size packs the width into the upper 32 bits and the height into the lower. Plain 48 is
// therefore 0 x 48, and UINT64{64} << 32 is 64 x 0. The operand has to be 64 bits wide before the
// shift, since shifting an int by 32 is undefined. VideoSizeAsWrongType stores the size under the
// right key as a 32-bit value, which a 64-bit read does not accept.
const TypeCase kTypeCases[] = {
    {"VideoWrongSubtype", [](IMFMediaType* t) { SetGuid(t, MF_MT_SUBTYPE, MFVideoFormat_RGB32); }, false},
    {"VideoZeroWidth", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, 48); }, false},
    {"VideoZeroHeight", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, UINT64{64} << 32); }, false},
    {"VideoHuge", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{100000} << 32) | 100000); }, false},
    {"VideoSizeAsWrongType", [](IMFMediaType* t) { t->SetUINT32(MF_MT_FRAME_SIZE, 64); }, false},
    {"VideoInterlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, false},
    {"HevcOtherProfile",
     [](IMFMediaType* t) {
         // The subtype is switched along with the profile, so that the profile number is judged as
         // one for HEVC.
         SetGuid(t, MF_MT_SUBTYPE, MFVideoFormat_HEVC);
         t->SetUINT32(MF_MT_MPEG2_PROFILE, 2);
     },
     false},
    {"NoMajorType", [](IMFMediaType* t) { SetGuid(t, MF_MT_MAJOR_TYPE, MFVideoFormat_H264); }, false},
    {"AudioWrongSubtype", [](IMFMediaType* t) { SetGuid(t, MF_MT_SUBTYPE, MFAudioFormat_PCM); }, true},
    {"AudioEightBits", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 8); }, true},
    {"AudioRateTooLow", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 7999); }, true},
    {"AudioRateTooHigh", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 192000); }, true},
    {"AudioNoChannels", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 0); }, true},
    {"AudioNineChannels", [](IMFMediaType* t) { t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 9); }, true},
};

class SinkWriterAddStream : public ::testing::TestWithParam<TypeCase> {};

TEST_P(SinkWriterAddStream, RefusesWhatCannotBeEncoded) {
    const TypeCase& c = GetParam();
    WriterSetup s;
    s.path = TempPath("types.mp4");
    // Rate and channels are filled in for every row, so the sound type is valid before a sound row
    // spoils it.
    s.sample_rate = 48000;
    s.channels = 2;
    std::wstring wide(s.path.begin(), s.path.end());
    ComRef<IMFSinkWriter> w;
    ASSERT_EQ(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, nullptr, w.Put()), S_OK);
    ComRef<IMFMediaType> t = c.audio ? AudioOutputType(s) : VideoOutputType(s);
    c.spoil(t.get());
    // A marker value: a refused AddStream must leave the caller's index untouched.
    DWORD index = 77;
    EXPECT_TRUE(FAILED(w->AddStream(t.get(), &index)));
    EXPECT_EQ(index, 77u);
    // The writer is still usable for a good stream.
    ComRef<IMFMediaType> good = VideoOutputType(s);
    // A second stream of a kind is refused, as the next test shows, so success here also proves
    // that a refused picture type left no half-added stream behind.
    EXPECT_EQ(w->AddStream(good.get(), &index), S_OK);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterTypes, SinkWriterAddStream, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return i.param.name; });

TEST(SinkWriterAddStream, InputTypeMustMatchTheOutput) {
    WriterSetup s;
    s.path = TempPath("input.mp4");
    s.sample_rate = 48000;
    s.channels = 2;
    std::wstring wide(s.path.begin(), s.path.end());
    ComRef<IMFSinkWriter> w;
    ASSERT_EQ(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, nullptr, w.Put()), S_OK);
    DWORD video = 0, audio = 0;
    ASSERT_EQ(w->AddStream(VideoOutputType(s).get(), &video), S_OK);
    ASSERT_EQ(w->AddStream(AudioOutputType(s).get(), &audio), S_OK);
    EXPECT_NE(video, audio);
    // A second stream of a kind is refused.
    DWORD extra = 0;
    EXPECT_TRUE(FAILED(w->AddStream(VideoOutputType(s).get(), &extra)));

    // One altered setup serves both mismatches: the width is wrong for the picture stream, and
    // 44100 against 48000 is wrong for the sound stream.
    WriterSetup other = s;
    other.width = 32;
    other.sample_rate = 44100;
    EXPECT_EQ(w->SetInputMediaType(video, VideoInputType(other).get(), nullptr), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(w->SetInputMediaType(audio, AudioInputType(other).get(), nullptr), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(w->SetInputMediaType(video, AudioInputType(s).get(), nullptr), MF_E_INVALIDMEDIATYPE);
    // The type is a good one, so only the stream number can be at fault.
    EXPECT_EQ(w->SetInputMediaType(9, VideoInputType(s).get(), nullptr), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(w->SetInputMediaType(video, nullptr, nullptr), E_POINTER);
    // Not all inputs set yet.
    EXPECT_TRUE(FAILED(w->BeginWriting()));
    // The same streams now take the right types, so the refusals above did not spoil them.
    EXPECT_EQ(w->SetInputMediaType(video, VideoInputType(s).get(), nullptr), S_OK);
    EXPECT_EQ(w->SetInputMediaType(audio, AudioInputType(s).get(), nullptr), S_OK);
    EXPECT_EQ(w->BeginWriting(), S_OK);
    // Configuration is over.
    EXPECT_EQ(w->AddStream(AudioOutputType(s).get(), &extra), MF_E_INVALIDREQUEST);
    EXPECT_EQ(w->BeginWriting(), MF_E_INVALIDREQUEST);
    // Accepted although no sample was written. This writer was given no callback, so the outcome
    // is not seen here; the NoPictures case below checks that it is a failure.
    EXPECT_EQ(w->Finalize(), S_OK);
}

TEST(SinkWriterAddStream, BeginWritingNeedsAPicture) {
    std::string p = TempPath("nostreams.mp4");
    std::wstring wide(p.begin(), p.end());
    ComRef<IMFSinkWriter> w;
    ASSERT_EQ(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, nullptr, w.Put()), S_OK);
    EXPECT_TRUE(FAILED(w->BeginWriting()));
    // Without a successful BeginWriting there is nothing to finish, so Finalize refuses directly
    // instead of accepting and reporting later.
    EXPECT_EQ(w->Finalize(), MF_E_INVALIDREQUEST);
}

// Samples the writer must refuse, each without effect on the file.
TEST(SinkWriterWriteSample, RefusalsLeaveTheFileIntact) {
    WriterSetup s;
    s.path = TempPath("refusals.mp4");
    s.sample_rate = 48000;
    s.channels = 1;
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    auto f = PatternFrame(s.width, s.height);
    // Times are in units of 100 ns, so this picture is at 0.1 s. As the first one, it becomes time
    // zero in the file.
    ASSERT_EQ(WriteFrame(w, f, s.width, s.height, 1000000), S_OK);

    // Stream numbers AddStream never returned.
    Writer bad = w;
    // The time used here is later than the last picture, so the number is the only fault. The same
    // time is accepted further down, which shows that refused samples do not advance the stream's
    // last time.
    for (DWORD index : {2u, 7u, 0xFFFFFFFFu}) {
        bad.video = index;
        EXPECT_EQ(WriteFrame(bad, f, s.width, s.height, 2000000), MF_E_INVALIDSTREAMNUMBER) << index;
    }
    // Times not after the last one on the stream.
    EXPECT_EQ(WriteFrame(w, f, s.width, s.height, 1000000), MF_E_OUT_OF_ORDER);
    // Together with the equal time above, this pins the rule that times on a stream must strictly
    // increase.
    EXPECT_EQ(WriteFrame(w, f, s.width, s.height, 999999), MF_E_OUT_OF_ORDER);
    // A picture shorter than its frame.
    std::vector<uint8_t> short_frame(f.begin(), f.end() - 4);
    // Four bytes are one pixel, the smallest whole shortage. The time is in order, so only the
    // size can be refused.
    EXPECT_EQ(WriteFrame(w, short_frame, s.width, s.height, 1500000), E_INVALIDARG);
    // A sample with no buffer, one with no time, and none at all.
    ComRef<IMFSample> empty;
    ASSERT_EQ(MFCreateSample(empty.Put()), S_OK);
    empty->SetSampleTime(1600000);
    EXPECT_EQ(w.sink->WriteSample(w.video, empty.get()), E_INVALIDARG);
    ComRef<IMFSample> untimed;
    ASSERT_EQ(MFCreateSample(untimed.Put()), S_OK);
    // This sample lacks a buffer as well as a time, so only failure is required and not a
    // particular code.
    EXPECT_TRUE(FAILED(w.sink->WriteSample(w.video, untimed.get())));
    EXPECT_EQ(w.sink->WriteSample(w.video, nullptr), E_POINTER);
    // Sound: in order on its own stream, independent of the pictures.
    auto tone = Tone(480, 1, 48000, 440);
    // The time equals that of the first picture, yet it is accepted, because order is kept for
    // each stream separately.
    EXPECT_EQ(WriteAudio(w, tone.data(), tone.size(), 1000000), S_OK);
    EXPECT_EQ(WriteAudio(w, tone.data(), tone.size(), 1000000), MF_E_OUT_OF_ORDER);

    ASSERT_EQ(WriteFrame(w, f, s.width, s.height, 2000000), S_OK);
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    // The time is in order, so the refusal is due to Finalize alone. It is checked before waiting
    // for the callback: samples are refused from the moment Finalize is accepted.
    EXPECT_EQ(WriteFrame(w, f, s.width, s.height, 3000000), MF_E_INVALIDREQUEST);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    Probe probe = ProbeFile(s.path);
    auto frames = probe.Frames("video");
    // Only the pictures at 1000000 and 2000000 count. Less the first time, the second lies at
    // 1000000 units, or 0.1 s.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(ToDouble(*frames[1], "pts_time"), 0.1, 1e-6);
}

TEST(SinkWriterWriteSample, RefusedBeforeBeginWriting) {
    WriterSetup s;
    s.path = TempPath("early.mp4");
    std::wstring wide(s.path.begin(), s.path.end());
    Writer w;
    ASSERT_EQ(MFCreateSinkWriterFromURL(wide.c_str(), nullptr, nullptr, w.sink.Put()), S_OK);
    ASSERT_EQ(w.sink->AddStream(VideoOutputType(s).get(), &w.video), S_OK);
    // The stream exists, but its input type is not set and BeginWriting was not called, so even a
    // well-formed picture is refused.
    EXPECT_EQ(WriteFrame(w, PatternFrame(s.width, s.height), s.width, s.height, 0), MF_E_INVALIDREQUEST);
}

TEST(SinkWriterWriteSample, SoundWithoutAnAudioStreamIsRefused) {
    WriterSetup s;
    s.path = TempPath("noaudio.mp4");
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    ASSERT_EQ(WriteFrame(w, PatternFrame(s.width, s.height), s.width, s.height, 0), S_OK);
    auto tone = Tone(480, 1, 48000, 440);
    // Only the picture stream was added, so 1 is just past the valid numbers.
    for (DWORD index : {1u, 0xFFFFFFFFu}) {
        w.audio = index;
        EXPECT_EQ(WriteAudio(w, tone.data(), tone.size(), 10), MF_E_INVALIDSTREAMNUMBER);
    }
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    // The refused sound must not have left an empty audio track in the file.
    EXPECT_EQ(ProbeFile(s.path).streams.size(), 1u);
}

// Finalize: once only, the callback once only, and the writer's references
// to the callback gone afterwards.
TEST(SinkWriterFinalize, SecondCallIsRefusedAndCallbackComesOnce) {
    WriterSetup s;
    s.path = TempPath("twice.mp4");
    auto cb = NewCallback();
    const ULONG baseline = cb->References();
    // Counted before the writer exists, so that the check at the end can tell when the writer's
    // thread is gone.
    const int threadsBefore = hx::test::ThreadsBeforeRecording();
    {
        Writer w;
        ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
        // Proves that the writer does hold the callback; without this, the later return to the
        // baseline would mean nothing.
        EXPECT_GT(cb->References(), baseline);
        ASSERT_EQ(WriteFrame(w, PatternFrame(s.width, s.height), s.width, s.height, 0), S_OK);
        EXPECT_EQ(w.sink->Finalize(), S_OK);
        // Refused whether or not the first request has completed yet.
        EXPECT_EQ(w.sink->Finalize(), MF_E_INVALIDREQUEST);
        // The host lets go at once; the writer keeps itself alive to report.
    }
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    // The callback can wake this thread while the writer still holds its reference, so the count
    // is polled, for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && cb->References() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cb->References(), baseline);
    // A second report could only come from the writer's thread: once it has
    // ended, the count is final.
    EXPECT_LE(hx::test::ThreadsSettledTo(threadsBefore, std::chrono::seconds(30)), threadsBefore);
    EXPECT_EQ(cb->calls(), 1);
}

// A recording that opens and finalizes without complaint but cannot succeed, so its failure has to
// arrive through the callback.
struct FailureCase {
    const char* name;
    // Writes what the case needs; returns the path.
    void (*write)(const Writer& w, const WriterSetup& s);
    // Makes the output path a symbolic link to /dev/full, a device on which every write fails for
    // lack of space.
    bool full_disk;
};

// Test names carry the case; its bytes say nothing.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    {"NoPictures", [](const Writer&, const WriterSetup&) {}, false},
    {"OnlySoundNoPictures",
     [](const Writer& w, const WriterSetup&) {
         // 4800 samples at 48000 Hz are 0.1 s of sound: real data, but no picture to go with it.
         auto tone = Tone(4800, 1, 48000, 440);
         WriteAudio(w, tone.data(), tone.size(), 0);
     },
     false},
    {"FullDisk",
     [](const Writer& w, const WriterSetup& s) {
         auto f = PatternFrame(s.width, s.height);
         for (int i = 0; i < 60; ++i) {
             auto n = f;
             // Gives each picture a different first byte in pixel i, so no two are identical. With
             // i below 60 the pixel stays inside the first row of 320, and the largest value, 59 *
             // 4 = 236, fits a byte.
             n[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i * 4);
             // The disk error may or may not surface here before the last picture; either way the
             // test goes on to Finalize.
             if (FAILED(WriteFrame(w, n, s.width, s.height, i * 333333LL))) break;
         }
     },
     true},
};

class SinkWriterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SinkWriterFailure, ReportsFailureExactlyOnce) {
    const FailureCase& c = GetParam();
    WriterSetup s;
    s.sample_rate = 48000;
    s.channels = 1;
    s.width = 320;
    s.height = 240;
    s.path = TempPath(std::string(c.name) + ".mp4");
    if (c.full_disk) {
        // The link has to be in place before OpenWriter, which then opens the device through the
        // .mp4 name.
        ASSERT_EQ(symlink("/dev/full", s.path.c_str()), 0);
    }
    auto cb = NewCallback();
    const int threadsBefore = hx::test::ThreadsBeforeRecording();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    c.write(w, s);
    // Still accepted when writing has already failed: the error belongs in the callback's status
    // and not in this return value.
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_TRUE(FAILED(cb->status()));
    // A second report could only come from the writer's thread: once it has
    // ended, the count is final.
    EXPECT_LE(hx::test::ThreadsSettledTo(threadsBefore, std::chrono::seconds(30)), threadsBefore);
    EXPECT_EQ(cb->calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(SinkWriterFailures, SinkWriterFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

// Released without Finalize: no report, no crash, the callback let go.
TEST(SinkWriterFinalize, AbandonedWriterReleasesTheCallbackWithoutReporting) {
    WriterSetup s;
    s.path = TempPath("abandoned.mp4");
    auto cb = NewCallback();
    const ULONG baseline = cb->References();
    {
        Writer w;
        ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
        auto f = PatternFrame(s.width, s.height);
        // Ten pictures give the writer work that may still be under way when the scope ends and
        // releases it.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(WriteFrame(w, f, s.width, s.height, i * 333333LL), S_OK);
    }
    // The last reference may be dropped after the scope has ended, so the count is given up to 500
    // * 10 ms = 5 s to fall.
    for (int i = 0; i < 500 && cb->References() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cb->References(), baseline);
    // Checked after the references are gone, when the writer no longer holds a callback it could
    // report to.
    EXPECT_EQ(cb->calls(), 0);
}

// Opening a FIFO nobody reads would wait for ever: the writer refuses it at
// once. One with a reader gets the recording as a stream of fragments.
TEST(SinkWriterOutput, FifoIsWrittenOnlyWhenSomeoneReads) {
    WriterSetup s;
    s.path = TempPath("pipe.mp4");
    ASSERT_EQ(mkfifo(s.path.c_str(), 0600), 0);
    {
        auto cb = NewCallback();
        // Runs on a thread of its own, so that an open that blocks shows up as a timeout instead
        // of hanging the test.
        auto opened = std::async(std::launch::async, [&] {
            Writer w;
            return OpenWriter(s, cb.get(), &w);
        });
        // The future from std::async waits for its task when destroyed, so a blocked open has to
        // be released before the test can leave with a failure.
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the waiting open go before failing.
            const int reader = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK);
            // The read end stays open until the task has returned; closing it sooner could leave
            // the open waiting again.
            opened.wait();
            ::close(reader);
            FAIL() << "creating the writer waited for a reader";
        }
        EXPECT_TRUE(FAILED(opened.get()));
        EXPECT_EQ(cb->calls(), 0);
    }
    const std::string received = TempPath("received.mp4");
    // cat blocks in its own open until a writer arrives, then copies until the write end is
    // closed, so it must run beside the test.
    auto reader = std::async(std::launch::async, [&] {
        std::string ignored;
        return RunCommand("cat '" + s.path + "' > '" + received + "'", &ignored);
    });
    auto cb = NewCallback();
    Writer w;
    // The reader may not have opened its end yet.
    HRESULT hr = E_FAIL;
    // An attempt made before cat has opened its end is refused at once, so it is repeated for up
    // to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && FAILED(hr); ++i) {
        hr = OpenWriter(s, cb.get(), &w);
        if (FAILED(hr)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(hr, S_OK);
    auto f = PatternFrame(s.width, s.height);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(WriteFrame(w, f, s.width, s.height, i * 333333LL), S_OK);
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_EQ(cb->status(), S_OK);
    // cat sees the end of its input only when no write end is open, so the writer is released
    // before waiting for cat.
    w.sink = ComRef<IMFSinkWriter>();
    ASSERT_EQ(reader.get(), 0);
    EXPECT_EQ(ProbeFile(received).Frames("video").size(), 30u);
}

// A reader that leaves fails the recording; the host lives on.
TEST(SinkWriterOutput, FifoReaderLeavingFailsTheRecording) {
    WriterSetup s;
    s.path = TempPath("left.mp4");
    ASSERT_EQ(mkfifo(s.path.c_str(), 0600), 0);
    // A non-blocking open for reading succeeds at once without a writer, so this thread can supply
    // the reader itself. The writer must be opened while this end exists, or it would be refused.
    const int reader = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto cb = NewCallback();
    Writer w;
    ASSERT_EQ(OpenWriter(s, cb.get(), &w), S_OK);
    ::close(reader);
    auto f = PatternFrame(s.width, s.height);
    // With the reader gone, a write to the FIFO raises SIGPIPE, which by default ends the process.
    // Getting past this loop and the wait below shows that the host survives. Which picture first
    // meets the error is left open.
    for (int i = 0; i < 30; ++i)
        if (FAILED(WriteFrame(w, f, s.width, s.height, i * 333333LL))) break;
    ASSERT_EQ(w.sink->Finalize(), S_OK);
    ASSERT_TRUE(cb->WaitForFinalize());
    EXPECT_TRUE(FAILED(cb->status()));
}

// A process that ends with recordings under way, never finalized, exits
// normally and promptly.
TEST(SinkWriterProcessExit, UnfinishedWritersDoNotHoldUpExit) {
    // Each mode runs in a process of its own, because the exit of the process is what is being
    // tested.
    for (const char* mode : {"return", "exit", "busy"}) {
        std::string command = std::string("timeout 30 ") + HALVIX_UNFINISHED_WRITER + " " + mode + " '" +
                              TempPath(std::string("unfinished_") + mode) + "'";
        // timeout ends a hung process after 30 s and then exits with 124, so a hang becomes a
        // failed status and does not stall the test run.
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << mode;
        EXPECT_EQ(WEXITSTATUS(status), 0) << mode << " (124: hung)";
    }
}

}  // namespace
}  // namespace hx::media::test
