// What the robustness tests share: creating any kind of recorder through the
// C API, counting callbacks with a time limit, a watchdog against hangs,
// reading ffprobe's view of a file and the process's own memory figures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"

namespace hx::robust {

enum class Kind { Gif, Mp4, Hevc };
const char* KindName(Kind kind);
// The file-name extension a recording of this kind is written with.
const char* Extension(Kind kind);

// Arguments of the create calls. For a GIF, rate is the frame duration in
// seconds and the sink-writer arguments are unused.
struct CreateArgs {
    int width = 64;
    int height = 48;
    float rate = 30.0f;
    int bitrate = 0;
    int keyframeInterval = 1;
    int sampleRate = 48000;
    int channelCount = 2;
};
RecorderHandle Create(Kind kind, const CreateArgs& args, const std::string& path, RecordingCallback callback,
                      void* context);
// What a short recording hands over: each frame with the sound after it,
// frame_ns apart from time 0, then the finish. Allocates nothing itself.
void CommitAndFinish(RecorderHandle recorder, const std::vector<std::vector<uint8_t>>& frames,
                     const std::vector<float>& sound, int64_t frame_ns);

// Counts the callbacks of one recording and keeps the last path.
class CallbackLog {
public:
    static void Callback(void* context, const char* path);
    // Waits until at least count callbacks came; false on time-out.
    bool WaitFor(int count, std::chrono::milliseconds limit);
    int count();
    bool hadPath();
    std::string path();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int count_ = 0;
    bool hadPath_ = false;
    std::string path_;
};

// Ends the process with a message when not disarmed within the limit: a hang
// fails the test quickly and names what hung instead of running into the
// test driver's time-out.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};

// ffprobe's flat output for a file, with frames counted by decoding:
// keys like "streams.stream.0.codec_type" and "format.duration", values
// without quotes. Empty when ffprobe cannot open the file.
std::map<std::string, std::string> ProbeFlat(const std::string& path);

// The streams of a probed file, by type ("video", "audio").
struct StreamSummary {
    bool present = false;
    std::string codec;
    int width = 0;
    int height = 0;
    long frames = -1;         // decoded frames (video) or audio frames
    double startTime = 0;     // seconds
    double duration = -1;     // seconds, -1 when not reported
};
StreamSummary Stream(const std::map<std::string, std::string>& probe, const std::string& type);
double FormatDuration(const std::map<std::string, std::string>& probe);

// Why the file at path is not a complete recording of this kind with the
// given number of frames (and, for MP4 and HEVC, sound when asked for), as
// giflib or ffprobe read it; empty when it is one.
std::string WhyIncomplete(Kind kind, const std::string& path, int frames, bool sound);

// Why players that read the movie box alone (GStreamer, and ffmpeg reading
// through a pipe as a browser does from a server without byte ranges) do
// not take the MP4 at path for within a second of the held seconds (what
// ffprobe finds reading all of it); empty when they do.
std::string WhyMisdeclared(const std::string& path, double held);

// Whether ffmpeg decodes every stream of the file without an error.
bool DecodesCleanly(const std::string& path, std::string* errors = nullptr);

// VmRSS and VmHWM of this process, in kB.
struct MemoryFigures {
    long rssKb = 0;
    long hwmKb = 0;
};
MemoryFigures ReadMemory();

// Bottom-up RGBA frames of a size with something that changes per frame.
std::vector<uint8_t> PatternFrame(int width, int height, int index);

// Applies the writer's rule to a sequence of host timestamps: a frame is
// kept only when its time in 100-ns units is later than every kept one.
int AcceptedFrames(const std::vector<int64_t>& timestamps);

}  // namespace hx::robust
