/*
 * Writes small video and audio files through a Media Foundation sink writer and reads them back
 * with ffprobe and ffmpeg, so tests can compare what went in with what came out. A WriterSetup
 * drives the four media type builders and OpenWriter, which fills a Writer whose stream indices
 * WriteFrame and WriteAudio then use. PatternFrame, SolidFrame and Tone make the input. ProbeFile
 * and the Decode functions build shell commands and hand them to RunCommand, parsing or copying
 * its output. The callback's state is guarded by its mutex, as it may be set on one thread and
 * read on another.
 */
#include "media_test_support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace hx::media::test {

HRESULT RecordingCallback::OnFinalize(HRESULT hrStatus) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    // The last status wins if this runs more than once; calls() tells a test whether that
    // happened.
    status_ = hrStatus;
    cv_.notify_all();
    return S_OK;
}

bool RecordingCallback::WaitForFinalize(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate looks at the count, so a finalize that came before the wait is not missed. The
    // count never goes back to zero, so later waits return at once.
    return cv_.wait_for(lock, timeout, [&] { return calls_ > 0; });
}

int RecordingCallback::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

HRESULT RecordingCallback::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

ULONG RecordingCallback::References() {
    // Release returns the count left after undoing this AddRef, so the result includes the
    // caller's own reference. It is a snapshot: another thread may change the count straight
    // after.
    AddRef();
    return Release();
}

ComRef<RecordingCallback> NewCallback() {
    ComRef<RecordingCallback> cb;
    Hand(new RecordingCallback(), cb.Put());
    return cb;
}

namespace {

ComRef<IMFMediaType> NewType() {
    ComRef<IMFMediaType> t;
    MFCreateMediaType(t.Put());
    return t;
}

// Media Foundation keeps pairs in one 64-bit attribute: width over height, or rate numerator over
// denominator. hi is widened before the shift, as shifting a 32-bit value by 32 is undefined.
// Pack(64, 48) gives 0x0000004000000030.
UINT64 Pack(UINT32 hi, UINT32 lo) { return (UINT64{hi} << 32) | lo; }

}  // namespace

// The compressed side of the video stream, what the file will hold. Size and rate must agree with
// VideoInputType, so both are taken from the same setup. Bitrate and keyframe spacing are set even
// when they are 0, the setup's default.
ComRef<IMFMediaType> VideoOutputType(const WriterSetup& s) {
    ComRef<IMFMediaType> t = NewType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, s.hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264);
    t->SetUINT64(MF_MT_FRAME_SIZE, Pack(s.width, s.height));
    t->SetUINT64(MF_MT_FRAME_RATE, Pack(s.fps, 1));
    t->SetUINT32(MF_MT_AVG_BITRATE, s.bitrate);
    t->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, s.gop);
    // The attribute is shared by the codecs but its values are not: this one is an HEVC profile,
    // so H.264 goes without.
    if (s.hevc) t->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH265VProfile_Main_420_8);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    return t;
}

ComRef<IMFMediaType> VideoInputType(const WriterSetup& s) {
    ComRef<IMFMediaType> t = NewType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    // Four bytes a pixel, in the B, G, R, X order that PatternFrame and SolidFrame produce.
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    t->SetUINT64(MF_MT_FRAME_SIZE, Pack(s.width, s.height));
    t->SetUINT64(MF_MT_FRAME_RATE, Pack(s.fps, 1));
    return t;
}

ComRef<IMFMediaType> AudioOutputType(const WriterSetup& s) {
    ComRef<IMFMediaType> t = NewType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, s.sample_rate);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, s.channels);
    // Bytes, not bits: 24000 * 8 is 192 kbit/s, whatever the sample rate and channel count.
    t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 24000);
    return t;
}

ComRef<IMFMediaType> AudioInputType(const WriterSetup& s) {
    ComRef<IMFMediaType> t = NewType();
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    // Matches the int16_t values that WriteAudio copies in unchanged.
    t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, s.sample_rate);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, s.channels);
    return t;
}

// Stops at the first failing call and returns its HRESULT. By then out may already hold a sink and
// a video index, so only S_OK means the writer is ready for samples.
HRESULT OpenWriter(const WriterSetup& s, IMFSinkWriterCallback* callback, Writer* out) {
    *out = Writer();
    ComRef<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.Put(), 1);
    if (FAILED(hr)) return hr;
    // The writer takes its callback from the attributes at creation, so this has to come before
    // the sink is made. With a null callback the attribute is left out and the writer works
    // without one.
    if (callback) attributes->SetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, callback);
    std::wstring wide(s.path.begin(), s.path.end());
    hr = MFCreateSinkWriterFromURL(wide.c_str(), nullptr, attributes.get(), out->sink.Put());
    if (FAILED(hr)) return hr;
    hr = out->sink->AddStream(VideoOutputType(s).get(), &out->video);
    if (FAILED(hr)) return hr;
    hr = out->sink->SetInputMediaType(out->video, VideoInputType(s).get(), nullptr);
    if (FAILED(hr)) return hr;
    // Without sound, out->audio keeps its initial 0xFFFFFFFF, and WriteAudio must not be used on
    // this writer.
    if (s.sample_rate > 0 && s.channels > 0) {
        hr = out->sink->AddStream(AudioOutputType(s).get(), &out->audio);
        if (FAILED(hr)) return hr;
        hr = out->sink->SetInputMediaType(out->audio, AudioInputType(s).get(), nullptr);
        if (FAILED(hr)) return hr;
    }
    // Streams and their input types have to be in place before this call, and samples are accepted
    // only after it.
    return out->sink->BeginWriting();
}

HRESULT WriteFrame(const Writer& w, const std::vector<uint8_t>& bgra, UINT32 width, UINT32 height, LONGLONG time) {
    const DWORD bytes = width * height * 4;
    ComRef<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(bytes, buffer.Put());
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // A short picture (a test of the refusal) is copied as far as it goes.
    if (bgra.size() < bytes)
        std::memcpy(data, bgra.data(), bgra.size());
    else
        hr = MFCopyImage(data, static_cast<LONG>(width * 4), bgra.data(), static_cast<LONG>(width * 4), width * 4,
                         height);
    // Unlocked before hr is looked at, so a failed copy does not leave the buffer locked.
    buffer->Unlock();
    if (FAILED(hr)) return hr;
    // A new memory buffer has a current length of 0, so without this the sample would count as
    // empty. For a short picture the length is that of the bytes given: 100 bytes for a 64x48
    // frame give a length of 100, not 12288.
    buffer->SetCurrentLength(static_cast<DWORD>(std::min<size_t>(bytes, bgra.size())));
    ComRef<IMFSample> sample;
    hr = MFCreateSample(sample.Put());
    if (FAILED(hr)) return hr;
    sample->AddBuffer(buffer.get());
    // In 100-ns units, so 333333 is about one frame at 30 fps.
    sample->SetSampleTime(time);
    return w.sink->WriteSample(w.video, sample.get());
}

// count is the number of values over all channels, not of frames: 1600 stereo frames are 3200
// values and 6400 bytes.
HRESULT WriteAudio(const Writer& w, const int16_t* values, size_t count, LONGLONG time) {
    ComRef<IMFSample> sample;
    HRESULT hr = MFCreateSample(sample.Put());
    if (FAILED(hr)) return hr;
    ComRef<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(static_cast<DWORD>(count * 2), buffer.Put());
    if (FAILED(hr)) return hr;
    buffer->SetCurrentLength(static_cast<DWORD>(count * 2));
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(time);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    // An empty block may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (count) std::memcpy(data, values, count * 2);
    buffer->Unlock();
    return w.sink->WriteSample(w.audio, sample.get());
}

const Rgb kBars[6] = {{235, 235, 16}, {16, 235, 235}, {16, 235, 16}, {235, 16, 235}, {16, 16, 235}, {235, 235, 235}};

// Each pixel falls in one of three zones by its row. At 160x120 the red band is rows 0 to 19, the
// "F" zone rows 20 to 89 and the colour bars rows 90 to 119.
std::vector<uint8_t> PatternFrame(UINT32 width, UINT32 height, uint8_t shade) {
    std::vector<uint8_t> f(size_t{width} * height * 4);
    auto put = [&](UINT32 x, UINT32 y, Rgb c) {
        uint8_t* p = &f[(size_t{y} * width + x) * 4];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 0xFF;
    };
    const UINT32 band = height / 6, bars_top = height - height / 4;
    for (UINT32 y = 0; y < height; ++y) {
        for (UINT32 x = 0; x < width; ++x) {
            Rgb c{shade, shade, shade};
            if (y < band) {
                c = Rgb{220, 20, 20};
            } else if (y >= bars_top) {
                // Splits the width into six equal bars: at width 160, x = 26 gives 156 / 160 = 0
                // and x = 27 gives 162 / 160 = 1.
                c = kBars[std::min<UINT32>(5, x * 6 / width)];
            } else {
                // The "F": a stem at x in [w/8, w/8 + w/16), a top bar and a
                // shorter middle arm, both pointing right.
                UINT32 rel_y = y - band, span = bars_top - band;
                // The max of 2 here and below keeps the strokes visible in tiny pictures. At
                // 160x120 the stem covers x 20 to 29, the top bar the first 11 rows of the zone up
                // to x 79, and the arm zone rows 28 to 35 up to x 59.
                bool stem = x >= width / 8 && x < width / 8 + std::max<UINT32>(2, width / 16);
                bool top = rel_y < std::max<UINT32>(2, span / 6) && x >= width / 8 && x < width / 2;
                bool arm = rel_y >= span * 2 / 5 && rel_y < span * 2 / 5 + std::max<UINT32>(2, span / 8) &&
                           x >= width / 8 && x < width * 3 / 8;
                if (stem || top || arm) c = Rgb{240, 240, 240};
            }
            put(x, y, c);
        }
    }
    return f;
}

// Takes R, G, B but stores B, G, R, 0xFF, the layout WriteFrame expects.
std::vector<uint8_t> SolidFrame(UINT32 width, UINT32 height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> f(size_t{width} * height * 4);
    for (size_t i = 0; i < f.size(); i += 4) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
        f[i + 3] = 0xFF;
    }
    return f;
}

namespace {

// Every file a test process writes lives in one folder of its own, removed
// when the process ends (kept if HALVIX_KEEP_TEST_FILES is set, to look at).
class TempFolder {
public:
    ~TempFolder() {
        // The path is empty if no test asked for one, and then there is no folder to remove.
        if (!path_.empty() && !std::getenv("HALVIX_KEEP_TEST_FILES")) {
            // The error_code overload reports a failed removal here instead of throwing out of a
            // destructor.
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string& Path() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The folder is made on first use, under the lock, so threads asking at once agree on it.
        // path_ does not change afterwards, which is why a reference to it can be returned.
        if (path_.empty()) {
            const char* dir = std::getenv("TMPDIR");
            std::string base = dir && *dir ? dir : "/tmp";
            path_ = base + "/halvix_media_" + std::to_string(getpid());
            std::filesystem::create_directories(path_);
        }
        return path_;
    }

private:
    std::mutex mutex_;
    std::string path_;
};

TempFolder g_temp_folder;

}  // namespace

std::string TempPath(const std::string& name) {
    // The number in front keeps paths apart when tests use the same name: "0_a.mp4", then
    // "1_a.mp4".
    static std::atomic<int> counter{0};
    return g_temp_folder.Path() + "/" + std::to_string(counter++) + "_" + name;
}

// Writes 90 pictures and 90 sound blocks, then drops the writer without calling Finalize. Each
// block of 1600 frames at 48000 Hz lasts as long as a picture at 30 fps, so both streams cover
// three seconds.
std::string FragmentedFile(const std::string& name) {
    WriterSetup s;
    s.path = TempPath(name);
    s.width = 160;
    s.height = 120;
    s.sample_rate = 48000;
    s.channels = 2;
    auto cb = NewCallback();
    // Taken before the writer exists, so any count above it later is a reference the writer still
    // holds.
    const ULONG baseline = cb->References();
    bool written = true;
    {
        Writer w;
        if (OpenWriter(s, cb.get(), &w) != S_OK) return "";
        for (int i = 0; i < 90; ++i) {
            // Once one write fails, written stays false and the remaining writes are skipped.
            written = written && WriteFrame(w, PatternFrame(s.width, s.height, static_cast<uint8_t>(i * 2)), s.width,
                                            s.height, i * 333333LL) == S_OK;
            // The phase start moves on by 1600 frames per block, so the sine runs through the
            // block edges without clicks.
            auto tone = Tone(1600, 2, 48000, 440, 1600 * static_cast<size_t>(i));
            written = written && WriteAudio(w, tone.data(), tone.size(), i * 333333LL) == S_OK;
        }
    }
    // Waits up to 500 * 10 ms, five seconds, for the callback to be let go, the sign that the
    // writer's teardown is over. The path is returned even if that time runs out.
    for (int i = 0; i < 500 && cb->References() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return written ? s.path : "";
}

// Reads to the end of the output before pclose, so a command with much to say does not block on a
// full pipe. The result is pclose's wait status, or -1 if the command could not be started; 0
// means success.
int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) data.append(chunk, n);
    int status = pclose(p);
    if (out) *out = std::move(data);
    return status;
}

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added, and a new one opened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

// The first match, or null if there is none. The pointer leads into this Probe, so it must not
// outlive it; the same goes for those from Frames.
const std::map<std::string, std::string>* Probe::Stream(const std::string& codec_type) const {
    for (const auto& s : streams) {
        auto it = s.find("codec_type");
        if (it != s.end() && it->second == codec_type) return &s;
    }
    return nullptr;
}

std::vector<const std::map<std::string, std::string>*> Probe::Frames(const std::string& media_type) const {
    std::vector<const std::map<std::string, std::string>*> out;
    for (const auto& f : frames) {
        auto it = f.find("media_type");
        if (it != f.end() && it->second == media_type) out.push_back(&f);
    }
    return out;
}

Probe ProbeFile(const std::string& path) {
    Probe probe;
    std::string text;
    if (RunCommand(std::string(HALVIX_FFPROBE) + " -v error -show_streams -show_frames -of flat " + Quote(path), &text) != 0)
        return probe;
    // Lines read: streams.stream.0.codec_name="h264" / frames.frame.3.pts=1200
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        std::vector<std::map<std::string, std::string>>* list = nullptr;
        size_t prefix = 0;
        if (key.rfind("streams.stream.", 0) == 0) {
            list = &probe.streams;
            // The length of "streams.stream.", where the index starts; 13 below is that of
            // "frames.frame.".
            prefix = 15;
        } else if (key.rfind("frames.frame.", 0) == 0) {
            list = &probe.frames;
            prefix = 13;
        } else {
            continue;
        }
        // For frames.frame.3.pts the dot after the index is at 14, giving index 3 and key "pts".
        // Keys with further dots keep them.
        size_t dot = key.find('.', prefix);
        if (dot == std::string::npos) continue;
        size_t index = std::stoul(key.substr(prefix, dot - prefix));
        // Grows the list to fit the index; entries skipped over stay as empty maps.
        if (list->size() <= index) list->resize(index + 1);
        (*list)[index][key.substr(dot + 1)] = value;
    }
    // Set only when ffprobe ended with 0, so a test can tell a failed run from a file with nothing
    // in it.
    probe.ok = true;
    return probe;
}

// Pictures follow one another without separators, width * height * 3 bytes each, so 57600 at
// 160x120. Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate. The
// exit status is not looked at, so a failed run shows as missing data.
std::vector<uint8_t> DecodeRgb(const std::string& path) {
    std::string data;
    RunCommand(std::string(HALVIX_FFMPEG) + " -v error -nostdin -i " + Quote(path) + " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -",
        &data);
    return std::vector<uint8_t>(data.begin(), data.end());
}

// At 160x120 a picture takes 19200 bytes of Y, then 4800 each of U and V.
std::vector<uint8_t> DecodeYuv(const std::string& path) {
    std::string data;
    RunCommand(std::string(HALVIX_FFMPEG) + " -v error -nostdin -i " + Quote(path) +
                   " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -",
               &data);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<int16_t> DecodePcm(const std::string& path, int* channels) {
    // Raw PCM carries no header, so the channel count has to come from a separate probe; it is 0
    // when no audio stream is found.
    Probe p = ProbeFile(path);
    const auto* s = p.Stream("audio");
    *channels = s ? static_cast<int>(ToDouble(*s, "channels", 0)) : 0;
    std::string data;
    RunCommand(std::string(HALVIX_FFMPEG) + " -v error -nostdin -i " + Quote(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le -",
        &data);
    // Whole values only: 5 bytes would give 2 values and leave the last byte out.
    std::vector<int16_t> pcm(data.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), data.data(), pcm.size() * 2);
    return pcm;
}

double ToDouble(const std::map<std::string, std::string>& m, const std::string& key, double fallback) {
    auto it = m.find(key);
    // ffprobe prints N/A for a value it does not know.
    if (it == m.end() || it->second == "N/A") return fallback;
    try {
        // stod reads the leading number and ignores the rest, so "30/1" gives 30. Text with no
        // number, or one out of range, throws and ends in the fallback.
        return std::stod(it->second);
    } catch (...) {
        return fallback;
    }
}

std::vector<int16_t> Tone(size_t frames, int channels, int rate, double hz, size_t phase_start, bool only_first) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        // phase_start counts frames, not values. A 12000 Hz tone at rate 48000 gives 0, 16000, 0,
        // -16000 and repeats.
        double s = std::sin(2 * M_PI * hz * static_cast<double>(i + phase_start) / rate) * 16000.0;
        for (int c = 0; c < channels; ++c)
            v[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                (only_first && c > 0) ? int16_t{0} : static_cast<int16_t>(std::lround(s));
    }
    return v;
}

}  // namespace hx::media::test
