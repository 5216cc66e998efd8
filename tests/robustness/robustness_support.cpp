/*
 * Gives the robustness tests their common tools: creating and feeding recorders of any kind,
 * waiting for callbacks, stopping hung tests and judging the finished files. A test usually
 * creates a recorder with a CallbackLog as its context, commits and finishes, waits on the log,
 * and only then inspects the file. The ffprobe checks first flatten the tool's output into a map,
 * from which the stream and duration helpers read. The log and the watchdog each share state
 * between threads under their own mutex.
 */
#include "robustness_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "decoders.h"
#include "gstreamer_player.h"
#include "probe.h"
#include "test_files.h"

namespace hx::robust {

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Gif: return "GIF";
        case Kind::Mp4: return "MP4";
        case Kind::Hevc: return "HEVC";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

const char* Extension(Kind kind) { return kind == Kind::Gif ? ".gif" : ".mp4"; }

// The rate means different things by kind: a GIF recorder takes it as seconds per frame, the other
// two as frames per second. The GIF branch also leaves the bitrate, keyframe and sound settings
// unused.
RecorderHandle Create(Kind kind, const CreateArgs& a, const std::string& path, RecordingCallback callback,
                      void* context) {
    switch (kind) {
        case Kind::Gif:
            return HXCreateGIFRecorder(a.width, a.height, a.rate, path.c_str(), callback, context);
        case Kind::Mp4:
            return HXCreateMP4Recorder(a.width, a.height, a.rate, a.bitrate, a.keyframeInterval, a.sampleRate,
                                       a.channelCount, path.c_str(), callback, context);
        case Kind::Hevc:
            return HXCreateHEVCRecorder(a.width, a.height, a.rate, a.bitrate, a.keyframeInterval, a.sampleRate,
                                        a.channelCount, path.c_str(), callback, context);
    }
    return nullptr;
}

// Commits the same sound block with every frame, at the frame's time: with 33333333 ns a frame,
// index 3 lands at 99999999 ns. It does not wait for the callback, so the caller must do that
// before reading the file.
void CommitAndFinish(RecorderHandle recorder, const std::vector<std::vector<uint8_t>>& frames,
                     const std::vector<float>& sound, int64_t frame_ns) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const int64_t time = static_cast<int64_t>(i) * frame_ns;
        HXCommitFrame(recorder, frames[i].data(), time);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
    }
    HXFinishWriting(recorder);
}

// The context must be the log itself. A later call replaces the stored path, while the count keeps
// the total.
void CallbackLog::Callback(void* context, const char* path) {
    auto* self = static_cast<CallbackLog*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->count_;
    self->hadPath_ = path != nullptr;
    self->path_ = path ? path : "";
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying the log,
    // before the notification is complete.
    self->arrived_.notify_all();
}

// Returns at once if enough calls have already come, and false on timeout. More calls than asked
// for also satisfy it, so a test for exactly one must check the count as well.
bool CallbackLog::WaitFor(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return count_ >= count; });
}

int CallbackLog::count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool CallbackLog::hadPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hadPath_;
}

std::string CallbackLog::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit) {
    // Started in the constructor's body, when the mutex, condition and flag that the thread uses
    // have all been initialised.
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock<std::mutex> lock(mutex_);
        // False means the limit passed with the flag still unset. A stuck call cannot be
        // interrupted from here, so the whole process is aborted after the message is flushed.
        if (!disarmed_.wait_for(lock, limit, [&] { return done_; })) {
            std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the mutex prevents a lost wakeup between the thread's test of it
        // and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed.
    thread_.join();
}

// Turns a line such as streams.stream.0.codec_type="video" into that key with the value video. The
// map is empty when ffprobe fails, which the readers below treat as nothing found.
std::map<std::string, std::string> ProbeFlat(const std::string& path) {
    std::string out;
    std::map<std::string, std::string> values;
    if (test::RunCommand("ffprobe -v error -count_frames -show_format -show_streams -of flat '" + path +
                             "' 2>/dev/null",
                         &out) != 0)
        return values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so a value may contain others.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

namespace {

// Accepts a number only if it takes up the whole text: "12.5" gives 12.5, but "12x" gives the
// fallback.
double ToDouble(const std::string& text, double fallback) {
    if (text.empty() || text == "N/A") return fallback;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end && *end == '\0' ? v : fallback;
}

std::string Lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Describes the first stream of the given type among indexes 0 to 7.
StreamSummary Stream(const std::map<std::string, std::string>& probe, const std::string& type) {
    StreamSummary s;
    for (int i = 0; i < 8; ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        if (Lookup(probe, prefix + "codec_type") != type) continue;
        s.present = true;
        s.codec = Lookup(probe, prefix + "codec_name");
        s.width = static_cast<int>(ToDouble(Lookup(probe, prefix + "width"), 0));
        s.height = static_cast<int>(ToDouble(Lookup(probe, prefix + "height"), 0));
        // This is the number of frames actually decoded, which ffprobe reports because of
        // -count_frames; -1 marks it as unknown, distinct from a real zero.
        s.frames = static_cast<long>(ToDouble(Lookup(probe, prefix + "nb_read_frames"), -1));
        s.startTime = ToDouble(Lookup(probe, prefix + "start_time"), 0);
        s.duration = ToDouble(Lookup(probe, prefix + "duration"), -1);
        break;
    }
    return s;
}

double FormatDuration(const std::map<std::string, std::string>& probe) {
    return ToDouble(Lookup(probe, "format.duration"), -1);
}

// An empty result means complete; otherwise it names the first check that failed. GIFs go through
// giflib alone, and the sound argument has no effect on them.
std::string WhyIncomplete(Kind kind, const std::string& path, int frames, bool sound) {
    if (kind == Kind::Gif) {
        const test::GifInfo gif = test::DecodeGif(path);
        if (!gif.ok) return "giflib: " + gif.error;
        if (gif.frames.size() != static_cast<size_t>(frames))
            return "giflib decodes " + std::to_string(gif.frames.size()) + " frames";
        return "";
    }
    const auto probe = ProbeFlat(path);
    const StreamSummary video = Stream(probe, "video");
    if (!video.present) return "ffprobe finds no video";
    if (video.codec != (kind == Kind::Hevc ? "hevc" : "h264")) return "video codec " + video.codec;
    if (video.frames != frames) return "ffprobe decodes " + std::to_string(video.frames) + " frames";
    if (sound && !Stream(probe, "audio").present) return "ffprobe finds no sound";
    return "";
}

std::string WhyMisdeclared(const std::string& path, double held) {
    constexpr double kTolerance = 1.0;
    const std::string of = " s, of " + std::to_string(held) + " s held";
    const double streamed = test::StreamedDuration(path);
    if (std::abs(streamed - held) > kTolerance) return "read through a pipe, ffprobe finds " + std::to_string(streamed) + of;
    // A non-empty answer means GStreamer cannot be used here, and the ffprobe result then decides
    // alone.
    if (!test::GStreamerUnavailable().empty()) return "";
    std::string output;
    const double gstreamer = test::GStreamerDuration(path, &output);
    if (std::abs(gstreamer - held) > kTolerance) return "GStreamer finds " + std::to_string(gstreamer) + of + "\n" + output;
    return "";
}

bool DecodesCleanly(const std::string& path, std::string* errors) {
    // Every frame through the decoders, keeping the file's own times: the
    // null output then has nothing of its own to complain about.
    std::string out;
    const int status =
        test::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -enc_time_base -1 -f null - 2>&1", &out);
    if (errors) *errors = out;
    // ffmpeg can log decoding errors and still exit with zero, so both the status and the captured
    // output must be clear.
    return status == 0 && out.empty();
}

// VmRSS is the present resident size and VmHWM its peak so far. Skipping the six characters of the
// label leaves strtol the padding and the number, and it stops before the unit.
MemoryFigures ReadMemory() {
    MemoryFigures m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKb = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return m;
}

// The same arguments give the same picture. Channel values wrap at 256: x = 60 with index 2 gives
// 256, stored as 0. Raising the index by one swaps the light and dark 8-pixel squares, so
// successive frames differ widely.
std::vector<uint8_t> PatternFrame(int width, int height, int index) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4 + index * 8);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>(((x / 8 + y / 8 + index) & 1) ? 220 : 30);
            p[3] = 255;
        }
    }
    return frame;
}

// Counts the timestamps that advance in whole units of 100 ns: 0, 50, 100, 250 become 0, 0, 1, 2,
// so three are kept. The first always counts, whatever its value, and a rejected one leaves the
// reference time unchanged.
int AcceptedFrames(const std::vector<int64_t>& timestamps) {
    int kept = 0;
    int64_t last = 0;
    for (int64_t t : timestamps) {
        const int64_t units = t / 100;
        if (kept == 0 || units > last) {
            ++kept;
            last = units;
        }
    }
    return kept;
}

}  // namespace hx::robust
