// Encoder threads: what the writer's choice of frame, lookahead and pool
// threads buys against the alternatives, at several sizes, processor masks
// and numbers of recordings at once, and against the ffmpeg command line on
// content that keeps the encoder busy.
//
//   threads_bench grid  --clips DIR --work DIR --codec h264|hevc [--sizes WxH,...]
//                       [--cpus 2,4,8,0] [--recordings 1,4,16] [--frames N]
//                       [--repeats N] [--kind NAME] [--candidates "rule;F/L/S/P;..."]
//   threads_bench peers --clips DIR --work DIR [--codecs h264,hevc] [--sizes WxH,...]
//                       [--kinds zoom,grain,...] [--frames N] [--repeats N] [--matched no]
//                       [--two-cores yes] [--two-cpus A,B]
//   threads_bench mask  --clips DIR --work DIR [--two-cpus A,B] [--frames N] [--repeats N]
//   threads_bench record ...   (one child: R recordings at once in this process)
//
// A candidate F/L/S/P fixes frame threads, x264 lookahead threads, x264
// sync-lookahead (-1: x264's own) and x265 pool threads (0: one a processor
// of the mask); "rule" is what the
// writer chooses itself. A cpus entry of 0 means every processor. Clips are
// DIR/KIND_WxH_30.rgba (bench/run makes them). Prints ROW lines for bench/run
// and GRID lines (the measured table) for bench/README.md.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ffmpeg_judge.h"
#include "halvix.h"
#include "measured_run.h"
#include "media/encoder_threads.h"
#include "media/testing/fixed_encoder_threads.h"
#include "raw_frames.h"
#include "recording_completion.h"
#include "result_table.h"
#include "split_list.h"
#include "statistics.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Completion;
using bench::OnFinished;
using bench::StatusKiB;
using hx::media::EncoderThreads;

// Both sides are built from these three: the recorder's create call and ffmpeg's -r, -b:v and -g.
// They have to stay shared, or the two would no longer encode the same job. ClipPath writes its
// _30 as plain text, so a new frame rate needs a change there too.
constexpr int kFrameRate = 30;
constexpr int kBitrate = 5000000;
constexpr int kKeyframeSeconds = 2;

// Ends the process with 2, where a failed recording ends with 1, so the exit code RunHalvix prints
// tells a bad command line from a failed run. Being noreturn, it also lets callers use what they
// parsed straight after the check.
[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: see the top of bench/threads_bench.cpp\n");
    std::exit(2);
}

using bench::Split;

bool ParseSize(const std::string& text, int* w, int* h) { return std::sscanf(text.c_str(), "%dx%d", w, h) == 2; }
std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---------------------------------------------------------------------------
// record mode

struct OneRecording {
    // seconds stays 0 when the clip cannot be opened or the recorder is not created. Record still
    // counts that 0 in its median, but prints ok=0, so the driver drops the whole run.
    bool ok = false;
    double seconds = 0;
};

OneRecording RecordOne(const std::string& codec, int w, int h, int frames, const std::string& clip,
                       int clipFrames, const std::string& out) {
    OneRecording result;
    bench::BottomUpFrameReader reader(clip, w, h, clipFrames);
    if (!reader.ok()) return result;
    std::vector<uint8_t> frame(reader.frameBytes());
    Completion completion;
    // The clock starts before the recorder is created and stops after the wait for the callback,
    // so a recording's seconds hold encoder start-up, reading the clip, the commits and finishing
    // the file.
    const auto start = Clock::now();
    auto create = codec == "hevc" ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    RecorderHandle recorder = create(w, h, static_cast<float>(kFrameRate), kBitrate, kKeyframeSeconds, 0, 0,
                                     out.c_str(), OnFinished, &completion);
    if (!recorder) return result;
    bool readOk = true;
    for (int i = 0; i < frames && readOk; ++i) {
        readOk = reader.Next(frame.data());
        // Multiplying first keeps the timestamps from drifting: frame 1 is at 33333333 ns and
        // frame 30 at exactly 1000000000, where adding a rounded step 30 times would give
        // 999999990. A failed read commits nothing and ends the loop, so a half-filled buffer is
        // not recorded.
        if (readOk) HXCommitFrame(recorder, frame.data(), static_cast<int64_t>(i) * 1000000000 / kFrameRate);
    }
    HXFinishWriting(recorder);
    std::unique_lock<std::mutex> hold(completion.lock);
    // The callback may already have run by now. The predicate looks at called before sleeping, so
    // an early notify is not lost, and it also covers spurious wake-ups. After five minutes
    // without the callback the wait gives false and the recording counts as failed.
    const bool called =
        completion.done.wait_for(hold, std::chrono::minutes(5), [&] { return completion.called; });
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.ok = called && completion.ok && readOk;
    return result;
}

// Runs one measurement in a process of its own and prints it as key=value lines, which RunHalvix
// reads back by name. A key renamed here has to be renamed in RunHalvix, Grid and Mask too. The
// exit code repeats the printed ok.
int Record(int argc, char** argv) {
    std::string codec = "h264", clip, outPrefix, fix;
    int w = 0, h = 0, frames = 0, clipFrames = 0, recordings = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--codec") codec = value;
        else if (key == "--size") { if (!ParseSize(value, &w, &h)) Usage(); }
        else if (key == "--frames") frames = std::atoi(value);
        else if (key == "--clip") clip = value;
        else if (key == "--clip-frames") clipFrames = std::atoi(value);
        else if (key == "--recordings") recordings = std::atoi(value);
        else if (key == "--out-prefix") outPrefix = value;
        else if (key == "--fix") fix = value;
        else Usage();
    }
    if (w <= 0 || h <= 0 || frames <= 0 || clipFrames <= 0 || recordings <= 0 || outPrefix.empty()) Usage();
    const hx::media::VideoCodec videoCodec = codec == "hevc" ? hx::media::VideoCodec::Hevc : hx::media::VideoCodec::H264;
    // The rule's choice for this process's processors and number of recordings. Under "rule" it is
    // worked out here only to be printed; any other --fix overwrites all four values.
    EncoderThreads chosen = hx::media::ChooseEncoderThreads(videoCodec, w, h, hx::media::AllowedProcessorCount(),
                                                            static_cast<unsigned>(recordings));
    if (!fix.empty() && fix != "rule") {
        // For example 4/2/-1/0 gives 4 frame threads, 2 lookahead threads, a sync-lookahead of -1
        // and a pool as large as the number of allowed processors. The 0 is replaced before the
        // values are fixed, so the printed pool is the real number. All this has to come before
        // the host threads start, since they create the recorders.
        if (std::sscanf(fix.c_str(), "%d/%d/%d/%d", &chosen.frame_threads, &chosen.lookahead_threads,
                        &chosen.sync_lookahead, &chosen.pool) != 4)
            Usage();
        if (chosen.pool <= 0) chosen.pool = static_cast<int>(hx::media::AllowedProcessorCount());
        hx::media::FixEncoderThreads(&chosen);
    }

    // Sized in full before any thread starts: each host writes only its own element, so no lock is
    // needed and the vector never moves under them. The lambda takes r by value because the loop
    // goes on changing it.
    std::vector<OneRecording> results(static_cast<size_t>(recordings));
    std::vector<std::thread> hosts;
    const auto start = Clock::now();
    for (int r = 0; r < recordings; ++r)
        hosts.emplace_back([&, r] {
            results[static_cast<size_t>(r)] = RecordOne(codec, w, h, frames, clip, clipFrames,
                                                        outPrefix + "_" + std::to_string(r) + ".mp4");
        });
    for (std::thread& t : hosts) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool ok = true;
    std::vector<double> each;
    for (const OneRecording& r : results) {
        ok = ok && r.ok;
        each.push_back(r.seconds);
    }
    std::printf("ok=%d\nseconds=%.6f\nrecording_seconds_median=%.6f\nrecording_seconds_max=%.6f\n", ok ? 1 : 0,
                seconds, bench::Median(each), bench::Quantile(each, 1.0));
    // VmHWM is the process's highest resident size so far, so it is read after the joins and
    // covers all recordings together, the hosts' frame buffers included.
    std::printf("peak_kib=%ld\nframe_threads=%d\nlookahead_threads=%d\nsync_lookahead=%d\npool=%d\n",
                StatusKiB("VmHWM"), chosen.frame_threads, chosen.lookahead_threads, chosen.sync_lookahead,
                chosen.pool);
    return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------
// driver

struct Options {
    std::string clips, work;
    std::vector<std::string> codecs = {"h264"};
    std::vector<std::string> sizes = {"1280x720", "1920x1080", "3840x2160"};
    std::vector<int> cpus = {2, 4, 8, 0};
    std::vector<int> recordings = {1, 4, 16};
    std::vector<std::string> kinds = {"zoom"};
    std::vector<std::string> candidates = {"rule"};
    std::vector<int> twoCpus = {0, 1};
    int frames = 120;
    int repeats = 3;
    bool matched = true;  // peers: also walk the presets for the quality-matched figure
    bool twoCores = false;  // peers: also CPU a frame on the two processors of twoCpus
};

std::string ClipPath(const Options& o, const std::string& kind, int w, int h) {
    return o.clips + "/" + kind + "_" + SizeText(w, h) + "_30.rgba";
}

// Whole frames only: the division drops a cut-off last one. A 1280x720 frame is 3686400 bytes, so
// a file of 221184000 holds 60. A missing clip gives 0, which the record child turns down as a bad
// option.
int ClipFrames(const std::string& path, int w, int h) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int>(info.st_size / (static_cast<off_t>(w) * h * 4));
}

std::vector<int> FirstCpus(int count) {
    // The first `count` processors we may run on; 0: all of them.
    std::vector<int> cpus;
    cpu_set_t set;
    // Callers take an empty list as no mask, both for a count of 0 and when the affinity cannot be
    // read.
    if (count <= 0 || sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

using Run = bench::MeasuredRun;

// What a file holds a second of the clip: a side that overshoots the rate
// buys its PSNR with bytes (x264 with many frame threads does, early on).
double KbitPerSecond(const std::string& file, int frames) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return NAN;
    // 120 frames last 4 s, so a file of 2500000 bytes gives 20000 kbit / 4 = 5000 kbit/s, the rate
    // asked for. The whole file is counted, container included. The frame count must be the one
    // recorded, not the clip's length.
    return static_cast<double>(info.st_size) * 8 / 1000 / (static_cast<double>(frames) / kFrameRate);
}

// Measures in a fresh child running this same program. The peak memory mark does not fall by
// itself within a process, and CPU time is added up over a process's life, so a run inside the
// driver would carry over what earlier runs left.
Run RunHalvix(const Options& o, const std::string& codec, const std::string& kind, int w, int h, int frames,
              int recordings, const std::vector<int>& cpus, const std::string& fix, const std::string& tag) {
    Run run;
    const std::string clip = ClipPath(o, kind, w, h);
    const std::string prefix = o.work + "/threads_" + tag;
    const std::vector<std::string> argv = {"/proc/self/exe", "record", "--codec", codec, "--size", SizeText(w, h),
                                           "--frames", std::to_string(frames), "--clip", clip, "--clip-frames",
                                           std::to_string(ClipFrames(clip, w, h)), "--recordings",
                                           std::to_string(recordings), "--out-prefix", prefix, "--fix", fix};
    bench::ChildOptions options;
    options.cpus = cpus;
    options.outputFile = prefix + ".out";
    options.errorFile = prefix + ".err";
    const bench::ChildRun child = bench::RunChild(argv, options);
    run.figures = bench::KeyValues(child.output);
    run.ok = child.exitCode == 0 && run.figures["ok"] == 1;
    if (!run.ok) {
        std::printf("halvix %s failed (exit %d): %s\n", tag.c_str(), child.exitCode, child.errors.substr(0, 300).c_str());
        return run;
    }
    run.seconds = run.figures["seconds"];
    run.cpuSeconds = child.cpuSeconds;
    run.peakMiB = run.figures["peak_kib"] / 1024;
    run.file = prefix + "_0.mp4";
    // Only the first recording is kept, for the PSNR and bitrate readings; the rest would pile up
    // in the work directory.
    for (int r = 1; r < recordings; ++r) std::remove((prefix + "_" + std::to_string(r) + ".mp4").c_str());
    return run;
}

std::vector<std::string> PeerCommand(const Options& o, const std::string& codec, const std::string& kind, int w,
                                     int h, int frames, const std::string& preset, const std::string& x265Params,
                                     const std::string& out) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    const std::string clip = ClipPath(o, kind, w, h);
    // ffmpeg applies an option to the file named after it, so the loop has to stand before -i. It
    // repeats the clip as BottomUpFrameReader does, for example when 120 frames are asked of a
    // clip of 60; -frames:v then ends the endless input.
    if (frames > ClipFrames(clip, w, h)) argv.insert(argv.end(), {"-stream_loop", "-1"});
    // The first -pix_fmt describes the raw input and the second, after -i, what the encoder gets.
    // -g comes to 30 * 2 = 60 frames, matching the recorder's two seconds between keyframes.
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", SizeText(w, h), "-r",
                             std::to_string(kFrameRate), "-i", clip, "-frames:v", std::to_string(frames),
                             "-pix_fmt", "yuv420p", "-b:v", std::to_string(kBitrate), "-g",
                             std::to_string(kFrameRate * kKeyframeSeconds)});
    if (codec == "hevc") {
        // x265 takes its own settings as one colon-joined text, for example
        // log-level=error:pools=2:frame-threads=1. Without extra parameters no colon is added.
        argv.insert(argv.end(), {"-c:v", "libx265", "-preset", preset, "-tag:v", "hvc1", "-x265-params",
                                 "log-level=error" + (x265Params.empty() ? "" : ":" + x265Params)});
    } else {
        argv.insert(argv.end(), {"-c:v", "libx264", "-preset", preset});
    }
    argv.push_back(out);
    return argv;
}

Run RunPeer(const Options& o, const std::string& codec, const std::string& kind, int w, int h, int frames,
            const std::vector<int>& cpus, const std::string& preset, const std::string& x265Params,
            const std::string& tag) {
    const std::string file = o.work + "/threads_" + tag + ".mp4";
    return bench::RunPeerCommand(PeerCommand(o, codec, kind, w, h, frames, preset, x265Params, file), cpus, file,
                                 o.work + "/threads_" + tag + ".err");
}

struct Spread {
    // NaN marks a side without one good run. Fixed prints it as n/a and so does Ratio, so a failed
    // side shows up in the table and is not taken for 0.
    double median = NAN, low = NAN, high = NAN;
};

Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    // Nearest rank, so an even number of samples gives the lower middle one, not an average: 28,
    // 30, 31 and 35 give 30.
    s.median = bench::Median(values);
    s.low = *std::min_element(values.begin(), values.end());
    s.high = *std::max_element(values.begin(), values.end());
    return s;
}

std::string SpreadText(const Spread& s, int decimals) {
    return bench::Fixed(s.median, decimals) + " [" + bench::Fixed(s.low, decimals) + "-" +
           bench::Fixed(s.high, decimals) + "]";
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Every candidate on every size, mask and number of recordings, the
// candidates alternating within each repeat.
int Grid(const Options& o) {
    std::printf("GRID\tcodec\tsize\tcpus\trecordings\tcandidate\tchosen F/L/S/P\taggregate fps\tper-recording fps\t"
                "cores busy\tpeak MiB\tload\n");
    for (const std::string& codec : o.codecs) {
        for (const std::string& size : o.sizes) {
            int w, h;
            if (!ParseSize(size, &w, &h)) Usage();
            for (int cpuCount : o.cpus) {
                const std::vector<int> cpus = FirstCpus(cpuCount);
                const int allowed = cpus.empty() ? static_cast<int>(FirstCpus(CPU_SETSIZE).size()) : cpuCount;
                for (int recordings : o.recordings) {
                    // Fewer pictures for each of many recordings keep the
                    // total work within reach.
                    const int frames = recordings > 4 ? std::max(30, o.frames / 2) : o.frames;
                    std::map<std::string, std::vector<Run>> runs;
                    // Read before the group's own runs, so it tells how busy the machine already
                    // was when they began.
                    const std::string load = LoadAverage();
                    for (int r = 0; r < o.repeats; ++r) {
                        for (size_t k = 0; k < o.candidates.size(); ++k) {
                            // Rotated, so no candidate always runs first.
                            const std::string& fix = o.candidates[(k + static_cast<size_t>(r)) % o.candidates.size()];
                            std::string tag = codec + "_" + size + "_" + std::to_string(allowed) + "c_" +
                                              std::to_string(recordings) + "r";
                            runs[fix].push_back(RunHalvix(o, codec, o.kinds[0], w, h, frames, recordings, cpus, fix, tag));
                        }
                    }
                    for (const std::string& fix : o.candidates) {
                        std::vector<double> aggregate, each, busy, peak;
                        std::string chosen;
                        for (const Run& run : runs[fix]) {
                            if (!run.ok) continue;
                            // Four recordings of 120 frames done in 8 s make 60 fps together; if
                            // the median recording also took 8 s, each ran at 15 fps. 12 s of CPU
                            // in those 8 s would be 1.5 cores busy.
                            aggregate.push_back(recordings * frames / run.seconds);
                            each.push_back(frames / run.figures.at("recording_seconds_median"));
                            busy.push_back(run.cpuSeconds / run.seconds);
                            peak.push_back(run.peakMiB);
                            const auto& f = run.figures;
                            chosen = std::to_string(static_cast<int>(f.at("frame_threads"))) + "/" +
                                     std::to_string(static_cast<int>(f.at("lookahead_threads"))) + "/" +
                                     std::to_string(static_cast<int>(f.at("sync_lookahead"))) + "/" +
                                     std::to_string(static_cast<int>(f.at("pool")));
                        }
                        std::printf("GRID\t%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", codec.c_str(), size.c_str(),
                                    allowed, recordings, fix.c_str(), chosen.c_str(),
                                    SpreadText(SpreadOf(aggregate), 1).c_str(), SpreadText(SpreadOf(each), 1).c_str(),
                                    SpreadText(SpreadOf(busy), 2).c_str(), SpreadText(SpreadOf(peak), 0).c_str(),
                                    load.c_str());
                        std::fflush(stdout);
                    }
                }
            }
        }
    }
    return 0;
}

// Fastest first, and the order matters: Peers stops at the first preset that reaches Halvix's PSNR
// and reports it as the fastest that does. Presets slower than slow are not tried.
const std::vector<std::string>& Presets() {
    static const std::vector<std::string> presets = {"ultrafast", "superfast", "veryfast", "faster",
                                                     "fast",      "medium",    "slow"};
    return presets;
}

// CPU a frame with both sides held to the two processors of --two-cpus,
// ffmpeg at the writer's preset: what a recording costs a small machine.
// Each side's reading of the clip stays in.
void PrintTwoCoreCpu(const Options& o, const std::string& codec, const std::string& kind, int w, int h,
                     const std::string& label, const std::string& own, const std::string& tag) {
    std::vector<double> halvix, peer;
    for (int r = 0; r < o.repeats; ++r) {
        const Run hr = RunHalvix(o, codec, kind, w, h, o.frames, 1, o.twoCpus, "rule", tag + "_halvix2");
        // 3.6 s of CPU for 120 frames is 30 ms a frame. CPU time adds up the work of all threads,
        // which wall time would hide.
        if (hr.ok) halvix.push_back(hr.cpuSeconds * 1000 / o.frames);
        const Run pr = RunPeer(o, codec, kind, w, h, o.frames, o.twoCpus, own, "", tag + "_" + own + "2");
        if (pr.ok) peer.push_back(pr.cpuSeconds * 1000 / o.frames);
    }
    const Spread hs = SpreadOf(halvix), ps = SpreadOf(peer);
    // Less is better here, so the target is at most 1x and the comparison runs the other way from
    // the fps rows. If either side has no good run the verdict is n/a.
    bench::PrintRow({"threads", label + " vs " + own + " on 2 cores", "CPU ms a frame", SpreadText(ps, 2),
                     SpreadText(hs, 2), bench::Ratio(hs.median, ps.median), "<= 1x",
                     bench::Verdict(!std::isnan(hs.median) && !std::isnan(ps.median), hs.median <= ps.median)});
}

// Halvix against the fastest stock preset whose PSNR is at least Halvix's.
int Peers(const Options& o) {
    for (const std::string& codec : o.codecs) {
        for (const std::string& kind : o.kinds) {
            for (const std::string& size : o.sizes) {
                int w, h;
                if (!ParseSize(size, &w, &h)) Usage();
                const std::string label = (codec == "hevc" ? "HEVC " : "H.264 ") + kind + " " + size + " " +
                                          std::to_string(o.frames) + "f";
                // A run longer than the clip wraps round to its start, and the pictures after that
                // have no counterpart at the same position in the file. So 120 frames recorded
                // from a clip of 90 are compared over the first 90.
                const int compared = std::min(o.frames, ClipFrames(ClipPath(o, kind, w, h), w, h));
                const bench::RawClip clip{ClipPath(o, kind, w, h), w, h, compared};
                const std::string tag = codec + "_" + kind + "_" + size;
                std::vector<double> halvixFps, peerFps;
                Run first = RunHalvix(o, codec, kind, w, h, o.frames, 1, {}, "rule", tag + "_halvix");
                if (!first.ok) continue;
                halvixFps.push_back(o.frames / first.seconds);
                // Quality and size are read now, since the repeats below reuse the tag and write
                // over the file.
                const double halvixPsnr = bench::PsnrAgainstClip(first.file, clip, 0, o.work);
                const double halvixKbps = KbitPerSecond(first.file, o.frames);
                std::string matched;
                double peerPsnr = NAN, peerKbps = NAN;
                // With --matched no the list is empty and the walk is skipped, leaving matched
                // empty. The conditional yields a temporary vector, which the range-for keeps
                // alive until the loop ends.
                for (const std::string& preset : o.matched ? Presets() : std::vector<std::string>{}) {
                    Run peer = RunPeer(o, codec, kind, w, h, o.frames, {}, preset, "", tag + "_" + preset);
                    if (!peer.ok) break;
                    const double psnr = bench::PsnrAgainstClip(peer.file, clip, 0, o.work);
                    const double kbps = KbitPerSecond(peer.file, o.frames);
                    std::printf("%s: ffmpeg %s %.1f fps, PSNR %.2f dB at %.0f kbit/s (halvix %.2f dB at %.0f kbit/s)\n",
                                label.c_str(), preset.c_str(), o.frames / peer.seconds, psnr, kbps, halvixPsnr,
                                halvixKbps);
                    // If Halvix has 41.2 dB, say, the walk passes over superfast at 40.8 and stops
                    // at veryfast with 41.5. That run is also the matched preset's first fps
                    // sample; the repeats add the others.
                    if (psnr >= halvixPsnr) {
                        matched = preset;
                        peerPsnr = psnr;
                        peerKbps = kbps;
                        peerFps.push_back(o.frames / peer.seconds);
                        break;
                    }
                }
                if (matched.empty() && o.matched)
                    bench::PrintRow({"threads", label, "quality-matched fps", "no preset as good", "", "", ">= 1x", "ok"});
                // The same preset as the writer's, ffmpeg's default threads:
                // what the threads alone make of the same encoder work.
                const std::string own = "superfast";
                std::vector<double> ownFps, halvixPeak{first.peakMiB}, ownPeak;
                for (int r = 0; r < o.repeats; ++r) {
                    // Repeat 0 of Halvix and of the matched preset was already run above, so with
                    // three good repeats each of the three sides ends up with three samples.
                    // Running the sides in turn within a repeat spreads changes in machine load
                    // over them.
                    if (r > 0) {
                        const Run hr = RunHalvix(o, codec, kind, w, h, o.frames, 1, {}, "rule", tag + "_halvix");
                        if (hr.ok) halvixFps.push_back(o.frames / hr.seconds), halvixPeak.push_back(hr.peakMiB);
                        if (!matched.empty()) {
                            const Run pr = RunPeer(o, codec, kind, w, h, o.frames, {}, matched, "", tag + "_" + matched);
                            if (pr.ok) peerFps.push_back(o.frames / pr.seconds);
                        }
                    }
                    const Run orun = RunPeer(o, codec, kind, w, h, o.frames, {}, own, "", tag + "_" + own);
                    if (orun.ok) ownFps.push_back(o.frames / orun.seconds), ownPeak.push_back(orun.peakMiB);
                }
                const Spread hs = SpreadOf(halvixFps), ps = SpreadOf(peerFps), os = SpreadOf(ownFps);
                if (!matched.empty()) {
                    bench::PrintRow({"threads", label + " vs " + matched, "quality-matched fps", SpreadText(ps, 1),
                                     SpreadText(hs, 1), bench::Ratio(hs.median, ps.median), ">= 1x",
                                     bench::Verdict(true, hs.median >= ps.median)});
                    // PSNR is a logarithmic measure, so the row gives a difference in dB, not a
                    // ratio. Neither this row nor the bitrate below has a target: they show at
                    // what quality and size the speed was reached.
                    bench::PrintRow({"threads", label + " vs " + matched, "PSNR dB", bench::Fixed(peerPsnr, 2),
                                     bench::Fixed(halvixPsnr, 2), bench::Fixed(halvixPsnr - peerPsnr, 2) + " dB", "", ""});
                    bench::PrintRow({"threads", label + " vs " + matched, "kbit/s", bench::Fixed(peerKbps, 0),
                                     bench::Fixed(halvixKbps, 0), bench::Ratio(halvixKbps, peerKbps), "", ""});
                }
                bench::PrintRow({"threads", label + " vs " + own, "same-preset fps", SpreadText(os, 1),
                                 SpreadText(hs, 1), bench::Ratio(hs.median, os.median), ">= 1x",
                                 bench::Verdict(true, hs.median >= os.median)});
                const Spread hp = SpreadOf(halvixPeak), op = SpreadOf(ownPeak);
                bench::PrintRow({"threads", label + " vs " + own, "peak MiB", SpreadText(op, 0), SpreadText(hp, 0),
                                 bench::Ratio(hp.median, op.median), "", ""});
                if (o.twoCores) PrintTwoCoreCpu(o, codec, kind, w, h, label, own, tag);
            }
        }
    }
    return 0;
}

// HEVC inside a two-processor mask, and 1080p peak memory, against ffmpeg
// told the same pool and frame threads.
int Mask(const Options& o) {
    const std::string kind = o.kinds[0];
    for (bool masked : {true, false}) {
        const int w = 1920, h = 1080;
        const std::vector<int> cpus = masked ? o.twoCpus : std::vector<int>{};
        std::vector<double> hFps, pFps, hBusy, pBusy, hPeak, pPeak;
        std::string params;
        for (int r = 0; r < o.repeats; ++r) {
            const Run hr = RunHalvix(o, "hevc", kind, w, h, o.frames, 1, cpus, "rule", "mask_halvix");
            if (hr.ok) {
                hFps.push_back(o.frames / hr.seconds);
                hBusy.push_back(hr.cpuSeconds / hr.seconds);
                hPeak.push_back(hr.peakMiB);
                // Halvix runs before ffmpeg in each repeat because ffmpeg is given the numbers
                // Halvix reported, for example pools=2:frame-threads=1. The label below shows them
                // too, so it is built after the loop.
                params = "pools=" + std::to_string(static_cast<int>(hr.figures.at("pool"))) +
                         ":frame-threads=" + std::to_string(static_cast<int>(hr.figures.at("frame_threads")));
            }
            const Run pr = RunPeer(o, "hevc", kind, w, h, o.frames, cpus, "superfast", params, "mask_ffmpeg");
            if (pr.ok) {
                pFps.push_back(o.frames / pr.seconds);
                pBusy.push_back(pr.cpuSeconds / pr.seconds);
                pPeak.push_back(pr.peakMiB);
            }
        }
        const std::string label = "HEVC " + kind + " 1920x1080 " + std::to_string(o.frames) + "f " +
                                  (masked ? "2 cores" : "all cores") + " (" + params + ")";
        const Spread hb = SpreadOf(hBusy), pb = SpreadOf(pBusy), hp = SpreadOf(hPeak), pp = SpreadOf(pPeak);
        bench::PrintRow({"threads", label, "fps", SpreadText(SpreadOf(pFps), 1), SpreadText(SpreadOf(hFps), 1),
                         bench::Ratio(SpreadOf(hFps).median, SpreadOf(pFps).median), "", ""});
        // Judged on the highest repeat, not the median, since a single run above the limit should
        // count. The 0.05 on top of 2 leaves room for small timing errors: 4.08 s of CPU in 2 s of
        // wall time is 2.04 and still ok.
        if (masked)
            bench::PrintRow({"threads", label, "cores busy (cpu/wall)", SpreadText(pb, 2), SpreadText(hb, 2), "",
                             "<= 2", bench::Verdict(!std::isnan(hb.high), hb.high <= 2.05)});
        bench::PrintRow({"threads", label, "peak MiB", SpreadText(pp, 0), SpreadText(hp, 0),
                         bench::Ratio(hp.median, pp.median), "<= 1x",
                         bench::Verdict(!std::isnan(hp.median), hp.median <= pp.median)});
    }
    return 0;
}

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    // Split has already dropped empty parts, and atoi turns text that is no number into 0, which
    // --cpus reads as every processor.
    for (const std::string& part : Split(text, ',')) numbers.push_back(std::atoi(part.c_str()));
    return numbers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Usage();
    const std::string mode = argv[1];
    // The record mode has options of its own, such as --size and --clip, so it branches off before
    // the driver's options are read.
    if (mode == "record") return Record(argc, argv);
    Options o;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--clips") o.clips = value;
        else if (key == "--work") o.work = value;
        else if (key == "--codec" || key == "--codecs") o.codecs = Split(value, ',');
        else if (key == "--sizes") o.sizes = Split(value, ',');
        else if (key == "--cpus") o.cpus = Numbers(value);
        else if (key == "--recordings") o.recordings = Numbers(value);
        else if (key == "--kind" || key == "--kinds") o.kinds = Split(value, ',');
        else if (key == "--candidates") o.candidates = Split(value, ';');
        else if (key == "--two-cpus") o.twoCpus = Numbers(value);
        else if (key == "--frames") o.frames = std::atoi(value.c_str());
        else if (key == "--repeats") o.repeats = std::atoi(value.c_str());
        else if (key == "--matched") o.matched = value != "no";
        else if (key == "--two-cores") o.twoCores = value == "yes";
        else Usage();
    }
    // Grid and Mask take kinds[0] and the per-frame figures divide by frames, so these are checked
    // before any mode starts. An empty list of sizes, codecs or candidates passes and gives loops
    // with nothing to do.
    if (o.clips.empty() || o.work.empty() || o.kinds.empty() || o.frames <= 0 || o.repeats <= 0) Usage();
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    if (mode == "grid") return Grid(o);
    if (mode == "peers") return Peers(o);
    if (mode == "mask") return Mask(o);
    Usage();
}
