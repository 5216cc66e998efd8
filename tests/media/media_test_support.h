// Shared pieces of the media tests: a callback that records what the writer
// reports, a writer set up the way the recorders set theirs up, synthetic
// pictures and sound, and FFmpeg's tools to look at the files written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com_object.h"
#include "media_foundation.h"

namespace hx::media::test {

class RecordingCallback final : public ComObject<IMFSinkWriterCallback> {
public:
    HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT hrStatus) override;
    HRESULT STDMETHODCALLTYPE OnMarker(DWORD, LPVOID) override { return S_OK; }

    // Waits until OnFinalize has run (false on timeout, so a lost callback
    // fails the test rather than hanging it).
    bool WaitForFinalize(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    int calls() const;
    HRESULT status() const;
    // The reference count, as seen by an AddRef/Release pair.
    ULONG References();

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IMFSinkWriterCallback; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    HRESULT status_ = S_OK;
};

ComRef<RecordingCallback> NewCallback();

struct WriterSetup {
    std::string path;
    bool hevc = false;
    UINT32 width = 64;
    UINT32 height = 48;
    UINT32 fps = 30;
    UINT32 bitrate = 0;
    UINT32 gop = 0;
    UINT32 sample_rate = 0;  // 0: no sound
    UINT32 channels = 0;
};

struct Writer {
    ComRef<IMFSinkWriter> sink;
    DWORD video = 0;
    DWORD audio = 0xFFFFFFFFu;
};

ComRef<IMFMediaType> VideoOutputType(const WriterSetup& s);
ComRef<IMFMediaType> VideoInputType(const WriterSetup& s);
ComRef<IMFMediaType> AudioOutputType(const WriterSetup& s);
ComRef<IMFMediaType> AudioInputType(const WriterSetup& s);

// Creates, configures and starts a writer as the recorders do; the audio
// stream is only added for a non-zero rate and channel count.
HRESULT OpenWriter(const WriterSetup& s, IMFSinkWriterCallback* callback, Writer* out);

// The recorders' sequence for a picture (w * h * 4 bytes, top-down B, G, R, X)
// and for a block of sound.
HRESULT WriteFrame(const Writer& w, const std::vector<uint8_t>& bgra, UINT32 width, UINT32 height, LONGLONG time);
HRESULT WriteAudio(const Writer& w, const int16_t* values, size_t count, LONGLONG time);

// A picture that shows orientation and colour: a red band along the top, a
// white "F" on the left half (its bar at the top, its arm pointing right),
// and colour bars along the bottom; `shade` tints the background.
std::vector<uint8_t> PatternFrame(UINT32 width, UINT32 height, uint8_t shade = 0);
std::vector<uint8_t> SolidFrame(UINT32 width, UINT32 height, uint8_t r, uint8_t g, uint8_t b);

// The colour bars of PatternFrame, as R, G, B.
struct Rgb {
    uint8_t r, g, b;
};
extern const Rgb kBars[6];

// A unique path in the test's temporary directory.
std::string TempPath(const std::string& name);

// A fragmented file as a killed host leaves one: a writer of three seconds
// of pictures and sound let go unfinished. Its path, or empty on failure.
std::string FragmentedFile(const std::string& name);

// Runs a shell command; returns its exit status and fills out with stdout.
int RunCommand(const std::string& command, std::string* out);

// ffprobe's view of a file, from its flat output: one key/value map per
// stream and per frame (keys as ffprobe names them, values unquoted).
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    std::vector<std::map<std::string, std::string>> frames;
    bool ok = false;
    const std::map<std::string, std::string>* Stream(const std::string& codec_type) const;
    std::vector<const std::map<std::string, std::string>*> Frames(const std::string& media_type) const;
};
Probe ProbeFile(const std::string& path);

// All pictures decoded by ffmpeg as R, G, B bytes.
std::vector<uint8_t> DecodeRgb(const std::string& path);
// All pictures as the decoder gives them, planar 4:2:0 (no conversion).
std::vector<uint8_t> DecodeYuv(const std::string& path);
// The first audio stream decoded by ffmpeg as interleaved 16-bit values.
std::vector<int16_t> DecodePcm(const std::string& path, int* channels);

double ToDouble(const std::map<std::string, std::string>& m, const std::string& key, double fallback = -1e9);

// A sine tone of `frames` frames over `channels` channels (every channel the
// same unless only_first is set), amplitude about half of full scale.
std::vector<int16_t> Tone(size_t frames, int channels, int rate, double hz, size_t phase_start = 0,
                          bool only_first = false);

}  // namespace hx::media::test
