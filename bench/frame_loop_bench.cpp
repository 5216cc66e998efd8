// A host's frame loop: frames committed at the frame rate, each commit
// timed, against the frame period and against a memcpy of the frame.
//
//   frame_loop_bench --clips DIR [--cases LIST] [--runs N] [--seconds S]
//                    [--idle S] [--libs DIR,DIR] [--timeline]
//
// LIST: codec:WxH@fps,... (default h264:1920x1080@60,h264:3840x2160@30,
// hevc:1920x1080@60,hevc:3840x2160@30); the clip of a size is
// DIR/testsrc2_WxH_30.rgba (raw top-down RGBA, looped). Each recording runs
// in a child process of its own, so its memory and its encoder's warm-up
// are its own. --idle S sleeps S seconds before every run: on a virtual
// machine that hands free memory back to its host, the recording then
// faults in memory gone cold. --libs runs every recording once with each
// directory's libhalvix.so (LD_LIBRARY_PATH), alternating, so that two
// builds are compared in one sitting. --timeline prints every commit.
//
// The host's share: reading the next frame (its rendering), then
// HXCommitFrame, then a memcpy of the frame into one of three frame-sized
// buffers, timed as the commit's yardstick under the same load. Printed per
// run: the slowest commit after the first (the first opens the encoder's
// way) and how many after the first outlast the frame period; the 99th
// percentile and median of all commits over the memcpy's median; the
// child's peak resident memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "copy_timer.h"
#include "halvix.h"
#include "measured_run.h"
#include "raw_frames.h"
#include "recording_completion.h"
#include "split_list.h"
#include "statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same for every case, so a 3840x2160 recording gets no more bitrate than a 1920x1080 one.
constexpr int kBitrate = 5000000;
constexpr int kKeyframeSeconds = 2;

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: frame_loop_bench --clips DIR [--cases codec:WxH@fps,...] [--runs N] [--seconds S]\n"
                 "                        [--idle S] [--libs DIR,DIR] [--timeline]\n"
                 "       frame_loop_bench record --codec h264|hevc --size WxH --fps F --frames N\n"
                 "                        --clip FILE --clip-frames N --out FILE\n");
    std::exit(2);
}

using bench::Split;

// ---------------------------------------------------------------------------
// record mode: one recording, its commits' times printed as key=value lines.

int Record(int argc, char** argv) {
    std::string codec = "h264", clip, out;
    int width = 0, height = 0, fps = 0, frames = 0, clipFrames = 0;
    // Arguments come in key and value pairs, starting after the program name and the word
    // "record".
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--codec") codec = value;
        else if (key == "--size") { if (std::sscanf(value, "%dx%d", &width, &height) != 2) Usage(); }
        else if (key == "--fps") fps = std::atoi(value);
        else if (key == "--frames") frames = std::atoi(value);
        else if (key == "--clip") clip = value;
        else if (key == "--clip-frames") clipFrames = std::atoi(value);
        else if (key == "--out") out = value;
        else Usage();
    }
    // Numbers start at 0 and atoi gives 0 for text that is no number, so a missing option and a
    // malformed one both end here. fps must not be 0, since the timestamps divide by it.
    if (width <= 0 || height <= 0 || fps <= 0 || frames <= 0 || clipFrames <= 0 || out.empty()) Usage();
    bench::BottomUpFrameReader reader(clip, width, height, clipFrames);
    if (!reader.ok()) {
        std::fprintf(stderr, "record: cannot open %s\n", clip.c_str());
        return 1;
    }
    std::vector<uint8_t> frame(reader.frameBytes());
    bench::CopyTimer copy(frame.size());
    std::vector<double> commitMs;
    // Reserved up front so that push_back never reallocates in the middle of the paced loop.
    commitMs.reserve(static_cast<size_t>(frames));
    // Read once the frame and copy buffers are allocated and filled but before the recorder
    // exists, so the baseline holds the harness's own memory and not the recorder's.
    const long baselineKiB = bench::StatusKiB("VmRSS");

    bench::Completion completion;
    auto create = codec == "hevc" ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    const auto createStart = Clock::now();
    // The two zeros stand where finish_bench passes its sample rate and channel count; no samples
    // are committed in this recording.
    RecorderHandle recorder = create(width, height, static_cast<float>(fps), kBitrate, kKeyframeSeconds, 0, 0,
                                     out.c_str(), bench::OnFinished, &completion);
    const double createMs = std::chrono::duration<double, std::milli>(Clock::now() - createStart).count();
    if (!recorder) {
        std::printf("ok=0\n");
        return 1;
    }
    // The host's clock starts with its first frame, right after the create.
    const auto start = Clock::now();
    bool readOk = true;
    for (int i = 0; i < frames && readOk; ++i) {
        // Reading comes before the sleep, so its cost uses up part of the frame period, as
        // rendering would, but stays out of the commit's time. A failed read ends the loop after
        // this pass and makes the run report ok=0.
        readOk = reader.Next(frame.data());
        // Computed from the index instead of adding up a rounded period, so the error does not
        // grow: at 30 fps frame 1 is at 33333333 ns and frame 3 at exactly 100000000, not
        // 99999999.
        const int64_t timestamp = static_cast<int64_t>(i) * 1000000000 / fps;
        // The deadline is absolute. One slow commit does not shift the later ones, and a deadline
        // already past returns at once, so the loop catches up.
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(timestamp));
        const auto before = Clock::now();
        HXCommitFrame(recorder, frame.data(), timestamp);
        commitMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // Runs after the commit's time has been taken, so the copy is not counted in it, yet close
        // enough to meet the same load.
        copy.Time(frame.data());
    }
    HXFinishWriting(recorder);
    bool called;
    {
        // The predicate is checked under the lock before waiting, so a callback that came during
        // HXFinishWriting is not missed. The lock is released at the end of this block, before
        // anything is printed.
        std::unique_lock<std::mutex> hold(completion.lock);
        called = completion.done.wait_for(hold, std::chrono::minutes(3), [&] { return completion.called; });
    }
    // From here on the output is the protocol RunOnce parses: one key=value per line, with the
    // keys spelled the same on both sides.
    std::printf("ok=%d\n", called && completion.ok && readOk ? 1 : 0);
    std::printf("create_ms=%.6f\n", createMs);
    // VmHWM is the high-water mark of resident memory. Read after the finish, it also covers the
    // encoder's last frames and the completing of the file.
    std::printf("peak_kib=%ld\n", bench::StatusKiB("VmHWM"));
    std::printf("baseline_kib=%ld\n", baselineKiB);
    std::printf("memcpy_ms=%.6f\n", copy.Median());
    std::printf("commits=%zu\n", commitMs.size());
    for (size_t i = 0; i < commitMs.size(); ++i) std::printf("commit_%zu=%.6f\n", i, commitMs[i]);
    // _Exit does not flush stdio, so without this the figures above could be lost on the timeout
    // path.
    std::fflush(stdout);
    // Without a callback the library may still hold the address of completion, a local of this
    // function. Leaving at once keeps it from being destroyed under a late call.
    if (!called) std::_Exit(3);
    return 0;
}

// ---------------------------------------------------------------------------
// driver mode

struct Case {
    std::string codec;
    int width = 0, height = 0, fps = 0;
    // "hevc" with 1920, 1080 and 60 gives "HEVC 1920x1080p60".
    std::string Label() const {
        return (codec == "hevc" ? "HEVC " : "H.264 ") + std::to_string(width) + "x" + std::to_string(height) + "p" +
               std::to_string(fps);
    }
};

// Splits "h264:1920x1080@60" into its four parts. Anything that fills fewer than four, names
// another codec or has a size or rate of 0 or less ends the program through Usage, so callers get
// a usable case.
Case ParseCase(const std::string& text) {
    Case c;
    // 15 characters at most are scanned into it, which leaves room for the terminating zero.
    char codec[16] = {};
    if (std::sscanf(text.c_str(), "%15[^:]:%dx%d@%d", codec, &c.width, &c.height, &c.fps) != 4) Usage();
    c.codec = codec;
    if ((c.codec != "h264" && c.codec != "hevc") || c.width <= 0 || c.height <= 0 || c.fps <= 0) Usage();
    return c;
}

// The figures of one recording as the driver sees them. NAN stands for "not measured"; the table
// is built only from runs with ok set.
struct Run {
    bool ok = false;
    double slowestAfterFirst = NAN;
    int slowestAt = -1;
    int overPeriod = 0;  // commits after the first longer than the frame period
    double first = NAN, p99Ratio = NAN, medianRatio = NAN, peakMiB = NAN, createMs = NAN;
};

std::string Fixed(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// Median with the range in brackets: 12.0, 9.5 and 10.0 give "10.0 [9.5-12.0]". The vector is
// taken by value, so sorting leaves the caller's order alone, and front() and back() are the
// extremes only after the sort.
std::string Spread(std::vector<double> values, int digits) {
    if (values.empty()) return "-";
    std::sort(values.begin(), values.end());
    return Fixed(bench::Median(values), digits) + " [" + Fixed(values.front(), digits) + "-" +
           Fixed(values.back(), digits) + "]";
}

// Starts this same program in record mode, waits for it and derives the figures from the key=value
// lines it printed. A missing clip or a failed child is reported on stdout and returned with ok
// false, so the driver carries on with the next run.
Run RunOnce(const Case& c, const std::string& clips, const std::string& lib, int seconds, bool timeline,
            const std::string& work) {
    Run r;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string clip = clips + "/testsrc2_" + size + "_30.rgba";
    struct stat info {};
    if (stat(clip.c_str(), &info) != 0) {
        std::printf("no clip %s\n", clip.c_str());
        return r;
    }
    // A 1920x1080 frame takes 8294400 bytes, so a file of 829440000 bytes holds 100 frames; a
    // partial frame at the end is dropped by the division. The cast makes the product off_t
    // instead of int.
    const int clipFrames = static_cast<int>(info.st_size / (static_cast<off_t>(c.width) * c.height * 4));
    const std::string out = work + "/frame_loop_" + c.codec + "_" + size + ".mp4";
    // The link is resolved in the forked child, which is still this program until the exec, so it
    // names the right binary whatever the working directory. At 5 s and 60 fps the child is asked
    // for 300 frames.
    std::vector<std::string> argv = {"/proc/self/exe", "record", "--codec", c.codec, "--size", size,
                                     "--fps", std::to_string(c.fps), "--frames", std::to_string(seconds * c.fps),
                                     "--clip", clip, "--clip-frames", std::to_string(clipFrames), "--out", out};
    // Changes this process's own environment, which the child inherits; the dynamic loader reads
    // it when the child starts. The value stays set until the next run replaces it.
    if (!lib.empty()) setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
    bench::ChildOptions options;
    options.outputFile = work + "/frame_loop.out";
    options.errorFile = work + "/frame_loop.err";
    const bench::ChildRun child = bench::RunChild(argv, options);
    std::map<std::string, double> figures = bench::KeyValues(child.output);
    // Removed whether the run succeeded or not, since 4K recordings would otherwise pile up in the
    // work directory.
    std::remove(out.c_str());
    // Looking up a key that was never printed inserts 0, so a child that died before its "ok" line
    // counts as failed too.
    if (child.exitCode != 0 || figures["ok"] != 1) {
        std::printf("%s: run failed (exit %d) %s\n", c.Label().c_str(), child.exitCode,
                    child.errors.substr(0, 300).c_str());
        return r;
    }
    const size_t count = static_cast<size_t>(figures["commits"]);
    std::vector<double> commits;
    for (size_t i = 0; i < count; ++i) commits.push_back(figures["commit_" + std::to_string(i)]);
    const double period = 1000.0 / c.fps;
    const double copy = figures["memcpy_ms"];
    // Two commits are the least that give a figure, because the first is left out of the slowest
    // and of the overruns.
    r.ok = count > 1;
    r.first = commits.empty() ? NAN : commits[0];
    for (size_t i = 1; i < commits.size(); ++i) {
        // Written as a negated <= because slowestAfterFirst starts as NAN: each comparison with
        // NAN is false, so commit 1 is taken without a special case. A plain > would never become
        // true.
        if (!(commits[i] <= r.slowestAfterFirst)) {
            r.slowestAfterFirst = commits[i];
            r.slowestAt = static_cast<int>(i);
        }
        // Adds 1 when the comparison holds. At 60 fps the period is 16.67 ms, so a commit of 17.0
        // ms counts and one of 16.0 ms does not.
        r.overPeriod += commits[i] > period;
    }
    // Both ratios take in the first commit, unlike the slowest. They divide by the copy time of
    // the same child, so runs under different load stay comparable.
    r.p99Ratio = bench::Quantile(commits, 0.99) / copy;
    r.medianRatio = bench::Median(commits) / copy;
    r.peakMiB = figures["peak_kib"] / 1024;
    r.createMs = figures["create_ms"];
    if (timeline) {
        std::printf("  commits ms:");
        for (size_t i = 0; i < commits.size(); ++i) std::printf(" %.1f", commits[i]);
        std::printf("\n");
    }
    return r;
}

int Drive(int argc, char** argv) {
    std::string clips, work = "/tmp";
    std::vector<Case> cases;
    // One empty entry means one pass with the library path left as it is; the table calls that
    // build "this".
    std::vector<std::string> libs = {""};
    int runs = 10, seconds = 5, idle = 0;
    bool timeline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (key == "--timeline") { timeline = true; continue; }
        if (i + 1 >= argc) Usage();
        const std::string value = argv[++i];
        if (key == "--clips") clips = value;
        else if (key == "--work") work = value;
        else if (key == "--cases") for (const std::string& c : Split(value, ',')) cases.push_back(ParseCase(c));
        else if (key == "--runs") runs = std::atoi(value.c_str());
        else if (key == "--seconds") seconds = std::atoi(value.c_str());
        else if (key == "--idle") idle = std::atoi(value.c_str());
        else if (key == "--libs") libs = Split(value, ',');
        else Usage();
    }
    if (clips.empty() || runs <= 0 || seconds <= 0 || idle < 0 || libs.empty()) Usage();
    if (cases.empty())
        for (const char* c : {"h264:1920x1080@60", "h264:3840x2160@30", "hevc:1920x1080@60", "hevc:3840x2160@30"})
            cases.push_back(ParseCase(c));

    // The temporary string behind c_str() lives until the whole printf call is done.
    std::printf("%d runs a case and build, %d s each, %s\n", runs, seconds,
                idle ? ("idle " + std::to_string(idle) + " s before each").c_str() : "back to back");
    // Keyed by case index and build index, so the table can be printed in order however the runs
    // were interleaved.
    std::map<std::pair<size_t, size_t>, std::vector<Run>> results;
    // Builds change in the innermost loop: with directories A and B a case runs A, B, A, B, so a
    // slow drift of the machine falls on both alike.
    for (const Case& c : cases)
        for (int run = 0; run < runs; ++run)
            for (size_t l = 0; l < libs.size(); ++l) {
                if (idle) std::this_thread::sleep_for(std::chrono::seconds(idle));
                // The index comes from the element's address, which works because c is a reference
                // into cases and the vector does not change during the loop.
                const size_t caseIndex = static_cast<size_t>(&c - cases.data());
                const Run r = RunOnce(c, clips, libs[l], seconds, timeline, work);
                results[{caseIndex, l}].push_back(r);
                // A failed run is stored all the same but has no figures to print; the summary
                // skips it as well.
                if (!r.ok) continue;
                std::printf("%s %s run %d: slowest after first %.1f ms (commit %d, period %.1f), %d over, "
                            "p99 %.1fx memcpy, median %.1fx, first %.1f ms, create %.0f ms, peak %.0f MiB\n",
                            c.Label().c_str(), libs[l].empty() ? "" : libs[l].c_str(), run + 1,
                            r.slowestAfterFirst, r.slowestAt, 1000.0 / c.fps, r.overPeriod, r.p99Ratio,
                            r.medianRatio, r.first, r.createMs, r.peakMiB);
                // A pipe or file is block-buffered, so without the flush a long session would show
                // nothing for minutes.
                std::fflush(stdout);
            }

    std::printf("\n| case | build | slowest after first ms (period) | runs over the period | p99 / memcpy | "
                "median / memcpy | peak MiB |\n|---|---|---|---|---|---|---|\n");
    for (size_t ci = 0; ci < cases.size(); ++ci)
        for (size_t l = 0; l < libs.size(); ++l) {
            std::vector<double> slowest, p99, median, peak;
            int over = 0, ok = 0;
            for (const Run& r : results[{ci, l}]) {
                if (!r.ok) continue;
                ++ok;
                slowest.push_back(r.slowestAfterFirst);
                p99.push_back(r.p99Ratio);
                median.push_back(r.medianRatio);
                peak.push_back(r.peakMiB);
                // Counts runs with at least one overrun, not the overruns: 0, 3 and 1 add up to 2,
                // printed as "2 of 3".
                over += r.overPeriod > 0;
            }
            // A case whose runs all failed still gets its row, with "0 of 0" and a dash for each
            // spread.
            std::printf("| %s%s | %s | %s (%.1f) | %d of %d | %s | %s | %s |\n", cases[ci].Label().c_str(),
                        idle ? " after idle" : "", libs[l].empty() ? "this" : libs[l].c_str(),
                        Spread(slowest, 1).c_str(), 1000.0 / cases[ci].fps, over, ok, Spread(p99, 1).c_str(),
                        Spread(median, 1).c_str(), Spread(peak, 0).c_str());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // RunOnce depends on this word being the first argument; with anything else there the child
    // would act as a driver itself.
    if (argc > 1 && std::strcmp(argv[1], "record") == 0) return Record(argc, argv);
    return Drive(argc, argv);
}
