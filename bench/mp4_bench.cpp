// MP4 (H.264 and HEVC): Halvix through its C API against the ffmpeg command
// line with the same encoder, preset, bit rate and key-frame interval, on the
// same raw frames, in the same run.
//
//   mp4_bench --clips DIR --work DIR [--frames 300] [--long-frames 1000] ...
//
// Each Halvix recording runs in a child process (this program, "record"
// mode) so its peak memory is its own; ffmpeg runs as a child as well.
// Prints ROW lines (see result_table.h) and a few log lines.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "copy_timer.h"
#include "ffmpeg_judge.h"
#include "measured_run.h"
#include "halvix.h"
#include "raw_frames.h"
#include "recording_completion.h"
#include "result_table.h"
#include "statistics.h"
#include "test_tone.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Completion;
using bench::OnFinished;
using bench::StatusKiB;

constexpr int kFrameRate = 30;
constexpr int kBitrate = 5000000;
constexpr int kKeyframeSeconds = 2;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: mp4_bench --clips DIR --work DIR [--frames N] [--long-frames N] [--repeats N]\n"
                 "                 [--x264-preset P] [--x265-preset P] [--audio-bitrate BPS] [--two-cpus A,B]\n"
                 "       mp4_bench record --codec h264|hevc --size WxH --frames N --clip FILE\n"
                 "                 --clip-frames N --out FILE [--audio] [--pace] [--bitrate BPS]\n");
    std::exit(2);
}

// ---------------------------------------------------------------------------
// record mode: one Halvix recording, figures printed as key=value lines.

struct RecordOptions {
    std::string codec = "h264", clip, out;
    int width = 0, height = 0, frames = 0, clipFrames = 0;
    int fps = kFrameRate;
    int bitrate = kBitrate;  // 0: the writer's constant quality
    bool audio = false;
    bool pace = false;  // commit at the frame rate, as a live host would
};

using bench::CopyTimer;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median of copying one frame on a machine the recording has left idle.
double IdleMemcpyMilliseconds(const uint8_t* frame, size_t bytes) {
    CopyTimer timer(bytes);
    for (int i = 0; i < 41; ++i) timer.Time(frame);
    return timer.Median();
}

int Record(int argc, char** argv) {
    RecordOptions o;
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--audio") { o.audio = true; continue; }
        if (key == "--pace") { o.pace = true; continue; }
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        if (key == "--codec") o.codec = value;
        else if (key == "--size") { if (std::sscanf(value, "%dx%d", &o.width, &o.height) != 2) Usage(); }
        else if (key == "--frames") o.frames = std::atoi(value);
        else if (key == "--clip") o.clip = value;
        else if (key == "--clip-frames") o.clipFrames = std::atoi(value);
        else if (key == "--out") o.out = value;
        else if (key == "--fps") o.fps = std::atoi(value);
        else if (key == "--bitrate") o.bitrate = std::atoi(value);
        else Usage();
    }
    if (o.fps <= 0 || o.bitrate < 0) Usage();
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0 || o.clipFrames <= 0 || o.out.empty()) Usage();

    bench::BottomUpFrameReader reader(o.clip, o.width, o.height, o.clipFrames);
    if (!reader.ok()) {
        std::fprintf(stderr, "record: cannot open %s\n", o.clip.c_str());
        return 1;
    }
    std::vector<uint8_t> frame(reader.frameBytes());
    const int samplesPerFrame = kSampleRate / o.fps;
    std::vector<float> samples(static_cast<size_t>(samplesPerFrame) * kChannels);
    std::vector<double> commitMs;
    // The host's own work (reading the clip), to be told apart from the
    // library's in the process's CPU time.
    double readCpuSeconds = 0;
    commitMs.reserve(static_cast<size_t>(o.frames));
    int lateCommits = 0;
    const long baselineKiB = StatusKiB("VmRSS");
    // A paced host has time between frames: a copy timed there, under the
    // same load from the encoders as the commits, is their yardstick. Not
    // made for unpaced runs, whose peak memory is measured.
    std::unique_ptr<CopyTimer> loadedCopy;
    if (o.pace) loadedCopy.reset(new CopyTimer(frame.size()));

    Completion completion;
    const auto start = Clock::now();
    auto create = o.codec == "hevc" ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    RecorderHandle recorder =
        create(o.width, o.height, static_cast<float>(o.fps), o.bitrate, kKeyframeSeconds,
               o.audio ? kSampleRate : 0, o.audio ? kChannels : 0, o.out.c_str(), OnFinished, &completion);
    if (!recorder) {
        std::printf("ok=0\n");
        return 1;
    }
    bool readOk = true;
    for (int i = 0; i < o.frames; ++i) {
        const double readStart = ThreadCpuSeconds();
        const bool read = reader.Next(frame.data());
        readCpuSeconds += ThreadCpuSeconds() - readStart;
        if (!read) {
            readOk = false;
            break;
        }
        const int64_t timestamp = static_cast<int64_t>(i) * 1000000000 / o.fps;
        if (o.pace) std::this_thread::sleep_until(start + std::chrono::nanoseconds(timestamp));
        const auto before = Clock::now();
        HXCommitFrame(recorder, frame.data(), timestamp);
        const auto after = Clock::now();
        commitMs.push_back(std::chrono::duration<double, std::milli>(after - before).count());
        // A paced host whose commit returns after its next frame was due
        // has fallen behind its own frame rate (the first commit, which
        // starts the encoder, is timed on its own).
        const int64_t nextDue = static_cast<int64_t>(i + 1) * 1000000000 / o.fps;
        if (o.pace && i > 0 && after > start + std::chrono::nanoseconds(nextDue)) ++lateCommits;
        if (loadedCopy) loadedCopy->Time(frame.data());
        if (o.audio) {
            bench::FillTone(samples.data(), static_cast<int64_t>(i) * samplesPerFrame, samplesPerFrame,
                            kChannels, kSampleRate);
            HXCommitSamples(recorder, samples.data(), static_cast<int>(samples.size()), timestamp);
        }
    }
    HXFinishWriting(recorder);
    bool called;
    {
        std::unique_lock<std::mutex> hold(completion.lock);
        called = completion.done.wait_for(hold, std::chrono::minutes(3), [&] { return completion.called; });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peakKiB = StatusKiB("VmHWM");

    std::printf("ok=%d\n", called && completion.ok && readOk ? 1 : 0);
    std::printf("called=%d\n", called ? 1 : 0);
    std::printf("seconds=%.6f\n", seconds);
    std::printf("commit_median_ms=%.6f\n", bench::Median(commitMs));
    std::printf("commit_p99_ms=%.6f\n", bench::Quantile(commitMs, 0.99));
    std::printf("commit_max_ms=%.6f\n", bench::Quantile(commitMs, 1.0));
    // The first commit starts the encoder; a live host expects it to take
    // longer. Every later one must fit in a frame period.
    const std::vector<double> afterFirst(commitMs.begin() + (commitMs.empty() ? 0 : 1), commitMs.end());
    std::printf("commit_max_after_first_ms=%.6f\n", bench::Quantile(afterFirst, 1.0));
    std::printf("commit_first_ms=%.6f\n", commitMs.empty() ? NAN : commitMs[0]);
    std::printf("late_commits=%d\n", lateCommits);
    std::printf("read_cpu_seconds=%.6f\n", readCpuSeconds);
    std::printf("peak_kib=%ld\n", peakKiB);
    std::printf("baseline_kib=%ld\n", baselineKiB);
    const double idleCopy = IdleMemcpyMilliseconds(frame.data(), frame.size());
    std::printf("memcpy_idle_ms=%.6f\n", idleCopy);
    std::printf("memcpy_ms=%.6f\n", loadedCopy ? loadedCopy->Median() : idleCopy);
    std::fflush(stdout);
    // With no callback the recording may still be running on a worker: leave
    // without waiting for it.
    if (!called) std::_Exit(3);
    return 0;
}

// ---------------------------------------------------------------------------
// driver mode

struct DriverOptions {
    std::string clips, work;
    int frames = 300;
    int longFrames = 1000;
    int repeats = 3;
    std::string x264Preset = "superfast";  // the preset the writer uses
    std::string x265Preset = "superfast";
    int audioBitrate = 192000;
    std::vector<int> twoCpus = {0, 1};  // the small-machine runs
};

struct Case {
    std::string codec;  // h264 or hevc
    int width, height;
    bool audio;
    std::vector<int> cpus;  // empty: all
    int frames;
    bool pace = false;
    std::string kind = "testsrc2";  // the clip's content
    int fps = kFrameRate;
    std::string preset = {};  // the peer's, when not the one Halvix uses
    // The peer converts to BT.709 and tags it, as Halvix does, instead of
    // its default (BT.601, untagged).
    bool bt709 = false;
};

// The kinds of content every quality figure is measured on (bench/run
// makes the clips): sharp synthetic patterns, smooth gradients, a zooming
// fractal, and a picture whose every pixel changes every frame.
const char* const kKinds[] = {"testsrc2", "gradients", "mandelbrot", "noise"};
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow"};

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string ClipPath(const DriverOptions& d, int w, int h, const std::string& kind = "testsrc2") {
    return d.clips + "/" + kind + "_" + SizeText(w, h) + "_30.rgba";
}
std::string ClipPath(const DriverOptions& d, const Case& c) { return ClipPath(d, c.width, c.height, c.kind); }

std::string Label(const Case& c) {
    std::string label = (c.codec == "hevc" ? "HEVC " : "H.264 ") + SizeText(c.width, c.height) +
                        (c.kind == "testsrc2" ? "" : " " + c.kind) + (c.audio ? " +audio" : "") + " " +
                        std::to_string(c.frames) + "f" + (c.fps == kFrameRate ? "" : " @" + std::to_string(c.fps));
    if (!c.cpus.empty()) label += " " + std::to_string(c.cpus.size()) + " cores";
    if (c.pace) label += " paced";
    return label;
}

std::string Tag(const Case& c, const char* side) {
    std::string tag = c.codec + "_" + c.kind + "_" + SizeText(c.width, c.height) + (c.audio ? "_audio" : "") +
                      "_" + std::to_string(c.frames) + (c.cpus.empty() ? "" : "_2c") + (c.pace ? "_paced" : "") +
                      "_" + std::to_string(c.fps) + (c.preset.empty() ? "" : "_" + c.preset) +
                      (c.bt709 ? "_709" : "");
    return tag + "_" + side;
}

// The last frame count of the clip file, from its size.
int ClipFrames(const std::string& path, int w, int h) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int>(info.st_size / (static_cast<off_t>(w) * h * 4));
}

using Measured = bench::MeasuredRun;

Measured RunHalvix(const DriverOptions& d, const Case& c, int clipFrames) {
    Measured m;
    m.file = d.work + "/" + Tag(c, "halvix") + ".mp4";
    std::remove(m.file.c_str());
    std::vector<std::string> argv = {"/proc/self/exe", "record", "--codec", c.codec,
                                     "--size", SizeText(c.width, c.height),
                                     "--frames", std::to_string(c.frames),
                                     "--clip", ClipPath(d, c), "--fps", std::to_string(c.fps),
                                     "--clip-frames", std::to_string(clipFrames), "--out", m.file};
    if (c.audio) argv.push_back("--audio");
    if (c.pace) argv.push_back("--pace");
    bench::ChildOptions options;
    options.cpus = c.cpus;
    options.outputFile = d.work + "/" + Tag(c, "halvix") + ".out";
    options.errorFile = d.work + "/" + Tag(c, "halvix") + ".err";
    bench::ChildRun run = bench::RunChild(argv, options);
    m.figures = bench::KeyValues(run.output);
    m.ok = run.exitCode == 0 && m.figures["ok"] == 1;
    if (!m.ok) {
        std::printf("halvix %s failed (exit %d, callback %s)%s%s\n", Label(c).c_str(), run.exitCode,
                    m.figures["called"] == 1 ? "called" : "missing", run.errors.empty() ? "" : ": ",
                    run.errors.substr(0, 400).c_str());
        return m;
    }
    m.seconds = m.figures["seconds"];
    m.cpuSeconds = run.cpuSeconds;
    m.peakMiB = m.figures["peak_kib"] / 1024;
    return m;
}

std::string ToneFile(const DriverOptions& d, int frames) {
    const std::string path = d.work + "/tone_" + std::to_string(frames) + ".f32";
    const int samplesPerFrame = kSampleRate / kFrameRate;
    std::vector<float> samples(static_cast<size_t>(samplesPerFrame) * kChannels);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < frames; ++i) {
        bench::FillTone(samples.data(), static_cast<int64_t>(i) * samplesPerFrame, samplesPerFrame,
                        kChannels, kSampleRate);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
    return path;
}

std::vector<std::string> PeerCommand(const DriverOptions& d, const Case& c, int clipFrames,
                                     const std::string& out) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (c.frames > clipFrames) argv.insert(argv.end(), {"-stream_loop", "-1"});
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", SizeText(c.width, c.height),
                             "-r", std::to_string(c.fps), "-i", ClipPath(d, c)});
    if (c.audio)
        argv.insert(argv.end(), {"-f", "f32le", "-ar", std::to_string(kSampleRate), "-ac",
                                 std::to_string(kChannels), "-i", ToneFile(d, c.frames)});
    argv.insert(argv.end(), {"-frames:v", std::to_string(c.frames), "-pix_fmt", "yuv420p", "-b:v",
                             std::to_string(kBitrate), "-g", std::to_string(c.fps * kKeyframeSeconds)});
    if (c.bt709)
        argv.insert(argv.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                                 "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
    if (c.codec == "hevc") {
        // libx265 sizes its pool from the machine, not from the affinity mask.
        std::string params = "log-level=error";
        if (!c.cpus.empty()) params += ":pools=" + std::to_string(c.cpus.size());
        argv.insert(argv.end(), {"-c:v", "libx265", "-preset", c.preset.empty() ? d.x265Preset : c.preset, "-tag:v", "hvc1",
                                 "-x265-params", params});
    } else {
        argv.insert(argv.end(), {"-c:v", "libx264", "-preset", c.preset.empty() ? d.x264Preset : c.preset});
    }
    if (c.audio) argv.insert(argv.end(), {"-c:a", "aac", "-b:a", std::to_string(d.audioBitrate)});
    argv.push_back(out);
    return argv;
}

Measured RunPeer(const DriverOptions& d, const Case& c, int clipFrames) {
    const std::string file = d.work + "/" + Tag(c, "ffmpeg") + ".mp4";
    return bench::RunPeerCommand(PeerCommand(d, c, clipFrames, file), c.cpus, file,
                                 d.work + "/" + Tag(c, "ffmpeg") + ".err");
}

struct Pair {
    Measured halvix, peer;  // the run whose time is the median of its side
    double halvixFps = NAN, peerFps = NAN;
};

// Alternates the two sides so drift on a shared machine hits both alike.
Pair RunBoth(const DriverOptions& d, const Case& c, int clipFrames, int repeats) {
    Pair pair;
    std::vector<Measured> halvixRuns, peerRuns;
    std::printf("peer: %s\n", bench::CommandLine(PeerCommand(d, c, clipFrames, "OUT.mp4")).c_str());
    std::fflush(stdout);
    for (int r = 0; r < repeats; ++r) {
        Measured h = RunHalvix(d, c, clipFrames);
        if (h.ok) halvixRuns.push_back(h);
        Measured p = RunPeer(d, c, clipFrames);
        if (p.ok) peerRuns.push_back(p);
        if (!h.ok && !p.ok) break;
    }
    auto pick = [](std::vector<Measured>& runs) {
        if (runs.empty()) return Measured{};
        std::sort(runs.begin(), runs.end(), [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
        return runs[(runs.size() - 1) / 2];
    };
    pair.halvix = pick(halvixRuns);
    pair.peer = pick(peerRuns);
    if (pair.halvix.ok) {
        pair.halvixFps = c.frames / pair.halvix.seconds;
        const auto& f = pair.halvix.figures;
        std::printf("%s: halvix commits unpaced median %.3f ms, p99 %.3f ms; peak %.0f MiB (%.0f MiB before create)\n",
                    Label(c).c_str(), f.at("commit_median_ms"), f.at("commit_p99_ms"), pair.halvix.peakMiB,
                    f.at("baseline_kib") / 1024);
    }
    if (pair.peer.ok) pair.peerFps = c.frames / pair.peer.seconds;
    return pair;
}

void PrintFps(const Case& c, const Pair& p, const char* section) {
    const bool known = p.halvix.ok && p.peer.ok;
    bench::PrintRow({section, Label(c), "fps", bench::Fixed(p.peerFps, 1), bench::Fixed(p.halvixFps, 1),
                     bench::Ratio(p.halvixFps, p.peerFps), ">= 1x",
                     bench::Verdict(known, p.halvixFps >= p.peerFps)});
}

struct Judged {
    double psnr = NAN;
    double kbps = NAN;  // what the file holds, so a side that overshoots the rate shows
};

Judged Judge(const DriverOptions& d, const Case& c, const std::string& file, int clipFrames) {
    Judged j;
    const bench::RawClip clip{ClipPath(d, c), c.width, c.height, std::min(c.frames, clipFrames)};
    j.psnr = bench::PsnrAgainstClip(file, clip, 0, d.work);
    struct stat info {};
    if (stat(file.c_str(), &info) == 0)
        j.kbps = static_cast<double>(info.st_size) * 8 / 1000 / (static_cast<double>(c.frames) / c.fps);
    return j;
}

double MedianSeconds(std::vector<double> seconds) { return bench::Median(seconds); }

struct HalvixQuality {
    double fps = NAN;
    Judged judged;
};

// Halvix's median run of a clip and its PSNR.
HalvixQuality MeasureHalvixQuality(const DriverOptions& d, const Case& c, int clipFrames) {
    std::vector<Measured> runs;
    for (int r = 0; r < d.repeats; ++r) {
        Measured h = RunHalvix(d, c, clipFrames);
        if (h.ok) runs.push_back(h);
    }
    std::sort(runs.begin(), runs.end(), [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
    const Measured halvix = runs.empty() ? Measured{} : runs[(runs.size() - 1) / 2];
    HalvixQuality q;
    q.fps = halvix.ok ? c.frames / halvix.seconds : NAN;
    if (halvix.ok) {
        q.judged = Judge(d, c, halvix.file, clipFrames);
        const int decoded = bench::DecodedFrameCount(halvix.file, d.work);
        if (decoded != c.frames)
            std::printf("%s: ffprobe decodes %d frames, expected %d\n", halvix.file.c_str(), decoded, c.frames);
    }
    std::printf("%s: halvix %.1f fps (runs %.1f..%.1f), PSNR %.2f dB, %.0f kbit/s\n", Label(c).c_str(), q.fps,
                runs.empty() ? NAN : c.frames / runs.back().seconds, runs.empty() ? NAN : c.frames / runs.front().seconds,
                q.judged.psnr, q.judged.kbps);
    return q;
}

// PSNR against ffmpeg at Halvix's preset, and Halvix's speed against the
// fastest stock preset whose PSNR is at least Halvix's (same encoder, bit
// rate and key-frame spacing; median of the repeats on both sides). The
// peer converts as c.bt709 says.
void PrintQuality(const DriverOptions& d, const Case& c, int clipFrames, const HalvixQuality& halvix) {
    const Judged& hj = halvix.judged;
    const double halvixFps = halvix.fps;
    const std::string own = c.codec == "hevc" ? d.x265Preset : d.x264Preset;
    const std::string conversion = c.bt709 ? ", ffmpeg converting to BT.709 as Halvix does" : "";
    Judged same;
    std::string matched;
    double matchedFps = NAN;
    bool passedOwn = false;
    // Presets that ran slower than Halvix and still fell short of its PSNR,
    // in a row: after two of them the slower presets are not tried, and the
    // ratio is a lower bound (the one preset before them not as good as
    // Halvix's is its denominator).
    int slowerAndWorse = 0;
    double boundFps = NAN;
    for (const char* preset : kPresets) {
        Case pc = c;
        pc.preset = preset;
        Measured p = RunPeer(d, pc, clipFrames);
        if (!p.ok) continue;
        const Judged pj = Judge(d, pc, p.file, clipFrames);
        std::vector<double> seconds = {p.seconds};
        const bool good = !matched.empty() || std::isnan(hj.psnr) ? false : pj.psnr >= hj.psnr;
        if (good)
            for (int r = 1; r < d.repeats; ++r) {
                const Measured again = RunPeer(d, pc, clipFrames);
                if (again.ok) seconds.push_back(again.seconds);
            }
        const double fps = c.frames / MedianSeconds(seconds);
        std::printf("%s: ffmpeg %s%s %.1f fps, PSNR %.2f dB, %.0f kbit/s\n", Label(c).c_str(), preset,
                    c.bt709 ? " (BT.709)" : "", fps, pj.psnr, pj.kbps);
        if (own == preset) {
            same = pj;
            passedOwn = true;
        }
        if (good) {
            matched = preset;
            matchedFps = fps;
        }
        if (passedOwn && !matched.empty()) break;
        if (std::isnan(hj.psnr) && passedOwn) break;
        if (matched.empty() && fps < halvixFps) {
            if (slowerAndWorse++ == 0) boundFps = fps;
            if (passedOwn && slowerAndWorse >= 2) break;
        } else {
            slowerAndWorse = 0;
        }
    }
    const std::string delta = std::isnan(hj.psnr) || std::isnan(same.psnr)
                                  ? "n/a"
                                  : ((hj.psnr >= same.psnr ? "+" : "") + bench::Fixed(hj.psnr - same.psnr, 2) + " dB");
    bench::PrintRow({"quality", Label(c), "PSNR dB at " + own + conversion + " (kbit/s " + bench::Fixed(same.kbps, 0) + " / " +
                                              bench::Fixed(hj.kbps, 0) + ")",
                     bench::Fixed(same.psnr, 2), bench::Fixed(hj.psnr, 2), delta, ">= ffmpeg",
                     bench::Verdict(!std::isnan(hj.psnr) && !std::isnan(same.psnr), hj.psnr >= same.psnr)});
    // No preset as good: the ratio is at least Halvix's fps over the
    // slowest preset tried.
    const std::string which = !matched.empty() ? matched : slowerAndWorse >= 2 ? "none as fast" : "none";
    const double against = matched.empty() ? boundFps : matchedFps;
    bench::PrintRow({"quality", Label(c), "fps vs fastest preset as good (" + which + ")" + conversion, bench::Fixed(against, 1),
                     bench::Fixed(halvixFps, 1),
                     std::isnan(against) ? "n/a" : (matched.empty() ? ">= " : "") + bench::Ratio(halvixFps, against),
                     ">= 1x",
                     matched.empty() ? std::string(std::isnan(hj.psnr) ? "n/a" : "ok")
                                     : bench::Verdict(true, halvixFps >= matchedFps)});
}

void PrintWarmUp(const Case& c, const Measured& m) {
    const double period = 1000.0 / c.fps;
    const double slowest = m.ok ? m.figures.at("commit_max_after_first_ms") : NAN;
    bench::PrintRow({"warm-up", Label(c), "slowest commit after the first ms (vs frame period)",
                     bench::Fixed(period, 1), bench::Fixed(slowest, 2), bench::Ratio(slowest, period), "<= 1x",
                     bench::Verdict(m.ok, slowest <= period)});
    if (m.ok)
        std::printf("%s: first commit %.2f ms, median %.3f ms, p99 %.3f ms\n", Label(c).c_str(),
                    m.figures.at("commit_first_ms"), m.figures.at("commit_median_ms"), m.figures.at("commit_p99_ms"));
}

int Drive(int argc, char** argv) {
    DriverOptions d;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        if (key == "--clips") d.clips = value;
        else if (key == "--work") d.work = value;
        else if (key == "--frames") d.frames = std::atoi(value);
        else if (key == "--long-frames") d.longFrames = std::atoi(value);
        else if (key == "--repeats") d.repeats = std::atoi(value);
        else if (key == "--x264-preset") d.x264Preset = value;
        else if (key == "--x265-preset") d.x265Preset = value;
        else if (key == "--audio-bitrate") d.audioBitrate = std::atoi(value);
        else if (key == "--two-cpus") {
            int a = -1, b = -1;
            if (std::sscanf(value, "%d,%d", &a, &b) != 2 || a < 0 || b < 0 || a == b) Usage();
            d.twoCpus = {a, b};
        }
        else Usage();
    }
    if (d.clips.empty() || d.work.empty() || d.frames <= 0 || d.longFrames <= 0 || d.repeats <= 0) Usage();

    const int sizes[2][2] = {{1280, 720}, {1920, 1080}};
    int clipFrames[2];
    for (int s = 0; s < 2; ++s) {
        clipFrames[s] = d.frames;
        for (const char* kind : kKinds) {
            const std::string path = ClipPath(d, sizes[s][0], sizes[s][1], kind);
            const int held = ClipFrames(path, sizes[s][0], sizes[s][1]);
            if (held < d.frames) {
                std::fprintf(stderr, "mp4_bench: %s holds %d frames, %d needed\n", path.c_str(), held, d.frames);
                return 1;
            }
        }
    }
    std::printf("presets: libx264 %s, libx265 %s; %d kbit/s, key frame every %d s, %d fps, AAC %d kbit/s; "
                "2-core runs on CPUs %d,%d\n",
                d.x264Preset.c_str(), d.x265Preset.c_str(), kBitrate / 1000, kKeyframeSeconds, kFrameRate,
                d.audioBitrate / 1000, d.twoCpus[0], d.twoCpus[1]);

    // Throughput on all cores; the 1080p silent runs also give the short memory figure.
    Pair memory300[2];
    for (const char* codec : {"h264", "hevc"}) {
        for (int s = 0; s < 2; ++s) {
            for (bool audio : {false, true}) {
                const Case c{codec, sizes[s][0], sizes[s][1], audio, {}, d.frames};
                const Pair p = RunBoth(d, c, clipFrames[s], d.repeats);
                PrintFps(c, p, "mp4");
                if (s == 1 && !audio) memory300[std::string(codec) == "hevc"] = p;
            }
        }
    }

    // Quality, and speed at matched quality, on every kind of content.
    for (const char* codec : {"h264", "hevc"})
        for (int s = 0; s < 2; ++s)
            for (const char* kind : kKinds) {
                Case c{codec, sizes[s][0], sizes[s][1], false, {}, d.frames};
                c.kind = kind;
                const HalvixQuality halvix = MeasureHalvixQuality(d, c, clipFrames[s]);
                PrintQuality(d, c, clipFrames[s], halvix);
                // The same matrix on both sides shows the conversion apart
                // from the choice of matrix.
                c.bt709 = true;
                PrintQuality(d, c, clipFrames[s], halvix);
            }

    // Two cores, for both sides, against the real-time targets.
    const struct { const char* codec; int s; double target; } small[] = {{"h264", 1, 45}, {"hevc", 0, 30}};
    for (const auto& t : small) {
        const Case c{t.codec, sizes[t.s][0], sizes[t.s][1], false, d.twoCpus, d.frames};
        const Pair p = RunBoth(d, c, clipFrames[t.s], d.repeats);
        PrintFps(c, p, "2 cores");
        bench::PrintRow({"2 cores", Label(c), "fps vs real-time target", bench::Fixed(t.target, 0),
                         bench::Fixed(p.halvixFps, 1), bench::Ratio(p.halvixFps, t.target), ">= 1x",
                         bench::Verdict(p.halvix.ok, p.halvixFps >= t.target)});
        // A side that sets its own threads' affinity can escape the mask:
        // its CPU time then exceeds what the cores allowed could give.
        const double allowed = static_cast<double>(c.cpus.size());
        const double halvixBusy = p.halvix.cpuSeconds / p.halvix.seconds;
        bench::PrintRow({"2 cores", Label(c), "cores busy (cpu/wall)",
                         bench::Fixed(p.peer.cpuSeconds / p.peer.seconds, 2), bench::Fixed(halvixBusy, 2), "",
                         "<= " + bench::Fixed(allowed, 0),
                         bench::Verdict(p.halvix.ok, halvixBusy <= allowed * 1.05)});
        // CPU a frame costs, without the benchmark's own reading of the
        // clip on Halvix's side (ffmpeg's reading is part of its pipeline).
        const double halvixCpu =
            p.halvix.ok ? (p.halvix.cpuSeconds - p.halvix.figures.at("read_cpu_seconds")) * 1000 / c.frames : NAN;
        const double peerCpu = p.peer.ok ? p.peer.cpuSeconds * 1000 / c.frames : NAN;
        bench::PrintRow({"2 cores", Label(c), "CPU ms a frame (host's reading subtracted)", bench::Fixed(peerCpu, 2),
                         bench::Fixed(halvixCpu, 2), bench::Ratio(halvixCpu, peerCpu), "<= 1.0x",
                         bench::Verdict(p.halvix.ok && p.peer.ok, halvixCpu <= peerCpu)});
    }

    // Host-thread cost, committing at the frame rate as a live host does.
    for (const char* codec : {"h264", "hevc"}) {
        Case c{codec, 1920, 1080, false, {}, d.frames};
        c.pace = true;
        c.fps = 60;
        const Measured m = RunHalvix(d, c, clipFrames[1]);
        const double copy = m.ok ? m.figures.at("memcpy_ms") : NAN;
        const double median = m.ok ? m.figures.at("commit_median_ms") : NAN;
        const double p99 = m.ok ? m.figures.at("commit_p99_ms") : NAN;
        bench::PrintRow({"host", Label(c), "HXCommitFrame median ms (vs memcpy)", bench::Fixed(copy, 3),
                         bench::Fixed(median, 3), bench::Ratio(median, copy), "<= 3x",
                         bench::Verdict(m.ok, median <= 3 * copy)});
        bench::PrintRow({"host", Label(c), "HXCommitFrame p99 ms (vs memcpy)", bench::Fixed(copy, 3),
                         bench::Fixed(p99, 3), bench::Ratio(p99, copy), "<= 6x",
                         bench::Verdict(m.ok, p99 <= 6 * copy)});
        PrintWarmUp(c, m);
        if (m.ok)
            std::printf("%s: slowest commit %.3f ms; memcpy %.3f ms while recording, %.3f ms idle after it\n",
                        Label(c).c_str(), m.figures.at("commit_max_ms"), copy, m.figures.at("memcpy_idle_ms"));
    }

    // Warm-up at 2160p: no commit but the first may outlast a frame period.
    for (const char* codec : {"h264", "hevc"}) {
        Case c{codec, 3840, 2160, false, {}, std::min(d.frames, 90)};
        c.pace = true;
        const int held = ClipFrames(ClipPath(d, c), c.width, c.height);
        if (held <= 0) {
            std::printf("no 2160p clip at %s\n", ClipPath(d, c).c_str());
            break;
        }
        PrintWarmUp(c, RunHalvix(d, c, held));
    }

    // Peak memory of a long recording against the short one.
    for (const char* codec : {"h264", "hevc"}) {
        const Pair& shortRun = memory300[std::string(codec) == "hevc"];
        const Case shortCase{codec, 1920, 1080, false, {}, d.frames};
        const Case longCase{codec, 1920, 1080, false, {}, d.longFrames};
        const Pair longRun = RunBoth(d, longCase, clipFrames[1], 1);
        for (const auto& [c, p] : {std::pair<const Case&, const Pair&>{shortCase, shortRun},
                                   std::pair<const Case&, const Pair&>{longCase, longRun}}) {
            // H.264 has a budget of its own; HEVC is held to ffmpeg's.
            const bool hevc = std::string(codec) == "hevc";
            bench::PrintRow({"memory", Label(c), "peak MiB", bench::Fixed(p.peer.peakMiB, 0),
                             bench::Fixed(p.halvix.peakMiB, 0), bench::Ratio(p.halvix.peakMiB, p.peer.peakMiB),
                             hevc ? "<= ffmpeg" : "<= 300 MiB",
                             bench::Verdict(p.halvix.ok && (!hevc || p.peer.ok),
                                            p.halvix.peakMiB <= (hevc ? p.peer.peakMiB : 300.0))});
        }
        const double growth = longRun.halvix.peakMiB / shortRun.halvix.peakMiB;
        bench::PrintRow({"memory", std::string(codec == std::string("hevc") ? "HEVC" : "H.264") + " 1920x1080 " +
                             std::to_string(d.longFrames) + "f vs " + std::to_string(d.frames) + "f",
                         "peak growth", bench::Ratio(longRun.peer.peakMiB, shortRun.peer.peakMiB),
                         bench::Ratio(longRun.halvix.peakMiB, shortRun.halvix.peakMiB), "", "<= 1.10x",
                         bench::Verdict(!std::isnan(growth), growth <= 1.10)});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "record") == 0) return Record(argc, argv);
    return Drive(argc, argv);
}
