// Animated GIF: Halvix in this process against two ffmpeg pipelines on the
// same frames, in the same run: a palette per frame, and one palette for the
// clip with only the changed rectangle of each frame written. Bytes are
// compared with the smaller of the two, quality and time with the first.
// The time a commit takes the host is measured in a run paced at the clip's
// rate, against a memcpy of the frame right after each commit.
//
//   gif_bench --clip plasma.rgba --name plasma --size 640x360 --frames 100 --work DIR
//             [--fps 10] [--bytes-target 1] [--paced-frames 50]
//
// Prints ROW lines (see result_table.h) and a few log lines.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "ffmpeg_judge.h"
#include "halvix.h"
#include "raw_frames.h"
#include "result_table.h"
#include "statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string clip, name, work;
    int width = 0, height = 0, frames = 100;
    int repeats = 3;
    double budgetSeconds = 30;  // stop repeating a side once it has taken this long
    int ffmpegThreads = 0;      // 0: ffmpeg's own choice
    int fps = 10;
    double bytesTarget = 1;     // at most this many times the smaller peer's bytes
    int pacedFrames = 50;       // frames of the paced run that times commits
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: gif_bench --clip FILE.rgba --name NAME --size WxH --work DIR\n"
                 "                 [--frames N] [--repeats N] [--budget SECONDS] [--ffmpeg-threads N]\n"
                 "                 [--fps N] [--bytes-target X] [--paced-frames N]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        if (key == "--clip") o.clip = value;
        else if (key == "--name") o.name = value;
        else if (key == "--work") o.work = value;
        else if (key == "--size") { if (std::sscanf(value, "%dx%d", &o.width, &o.height) != 2) Usage(); }
        else if (key == "--frames") o.frames = std::atoi(value);
        else if (key == "--repeats") o.repeats = std::atoi(value);
        else if (key == "--budget") o.budgetSeconds = std::atof(value);
        else if (key == "--ffmpeg-threads") o.ffmpegThreads = std::atoi(value);
        else if (key == "--fps") o.fps = std::atoi(value);
        else if (key == "--bytes-target") o.bytesTarget = std::atof(value);
        else if (key == "--paced-frames") o.pacedFrames = std::atoi(value);
        else Usage();
    }
    if (o.clip.empty() || o.work.empty() || o.width <= 0 || o.height <= 0 || o.frames <= 0 ||
        o.repeats <= 0 || o.fps <= 0 || o.pacedFrames < 0)
        Usage();
    if (o.name.empty()) o.name = o.clip;
    return o;
}

long long FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

struct Finished {
    bool called = false;
    bool ok = false;
};

void OnFinished(void* context, const char* path) {
    auto* finished = static_cast<Finished*>(context);
    finished->called = true;
    finished->ok = path != nullptr;
}

float FrameDuration(const Options& o) { return 1.0f / static_cast<float>(o.fps); }
int64_t Timestamp(const Options& o, size_t i) { return static_cast<int64_t>(i) * 1000000000 / o.fps; }

// Seconds spent in HXCommitFrame and HXFinishWriting; NaN when the file was not made.
double RecordWithHalvix(const Options& o, const std::vector<std::vector<uint8_t>>& frames,
                        const std::string& out) {
    Finished finished;
    RecorderHandle recorder =
        HXCreateGIFRecorder(o.width, o.height, FrameDuration(o), out.c_str(), OnFinished, &finished);
    if (!recorder) return std::nan("");
    const auto start = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i) HXCommitFrame(recorder, frames[i].data(), Timestamp(o, i));
    HXFinishWriting(recorder);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!finished.called) std::printf("halvix: no completion callback before finish returned\n");
    return finished.ok ? seconds : std::nan("");
}

struct CommitTimes {
    double median = std::nan(""), p99 = std::nan(""), max = std::nan(""), memcpyMedian = std::nan("");
};

// A host at the clip's rate: each commit timed, then a memcpy of the same
// frame into one of a few frame-sized buffers, as a recorder's copy would.
CommitTimes TimeCommits(const Options& o, const std::vector<std::vector<uint8_t>>& frames, const std::string& out) {
    CommitTimes t;
    Finished finished;
    RecorderHandle recorder =
        HXCreateGIFRecorder(o.width, o.height, FrameDuration(o), out.c_str(), OnFinished, &finished);
    if (!recorder || frames.empty()) return t;
    const size_t bytes = frames[0].size();
    std::vector<std::vector<uint8_t>> targets(3, std::vector<uint8_t>(bytes, 1));
    std::vector<double> commitMs, copyMs;
    const auto start = Clock::now();
    for (int i = 0; i < o.pacedFrames; ++i) {
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(Timestamp(o, static_cast<size_t>(i))));
        auto before = Clock::now();
        HXCommitFrame(recorder, frame.data(), Timestamp(o, static_cast<size_t>(i)));
        commitMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        uint8_t* target = targets[static_cast<size_t>(i) % targets.size()].data();
        before = Clock::now();
        std::memcpy(target, frame.data(), bytes);
        copyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (target[bytes / 2] == 0x5a && target[0] == 0xa5) std::printf("#");  // keeps the copy
    }
    HXFinishWriting(recorder);
    if (!finished.ok) return t;
    t.median = bench::Median(commitMs);
    t.p99 = bench::Quantile(commitMs, 0.99);
    t.max = bench::Quantile(commitMs, 1.0);
    t.memcpyMedian = bench::Median(copyMs);
    return t;
}

std::vector<std::string> PeerCommand(const Options& o, const std::string& out, bool onePalette) {
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (o.ffmpegThreads > 0) {
        const std::string n = std::to_string(o.ffmpegThreads);
        argv.insert(argv.end(), {"-threads", n, "-filter_threads", n, "-filter_complex_threads", n});
    }
    const std::string graph =
        onePalette ? "split[a][b];[a]palettegen=max_colors=255:reserve_transparent=1[p];"
                     "[b][p]paletteuse=dither=floyd_steinberg:diff_mode=rectangle"
                   : "split[a][b];[a]palettegen=stats_mode=single:max_colors=255:reserve_transparent=1[p];"
                     "[b][p]paletteuse=new=1:dither=floyd_steinberg";
    argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", std::to_string(o.fps), "-i",
                             o.clip, "-frames:v", std::to_string(o.frames), "-filter_complex", graph, out});
    return argv;
}

// Median over runs repeated while the side stays cheap.
template <typename Run>
double MedianOfRuns(const Options& o, Run run) {
    std::vector<double> seconds;
    double spent = 0;
    while (static_cast<int>(seconds.size()) < o.repeats && (seconds.empty() || spent < o.budgetSeconds)) {
        const double s = run();
        if (std::isnan(s)) return s;
        seconds.push_back(s);
        spent += s;
    }
    return bench::Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const std::string label = o.name + " " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                              " " + std::to_string(o.frames) + "f";
    const std::string halvixOut = o.work + "/" + o.name + "_" + std::to_string(o.width) + "_halvix.gif";
    const std::string peerOut = o.work + "/" + o.name + "_" + std::to_string(o.width) + "_ffmpeg.gif";

    // The flip to the library's layout happens here, outside the timed part.
    const auto frames = bench::LoadBottomUpFrames(o.clip, o.width, o.height, o.frames);
    if (frames.empty()) {
        std::fprintf(stderr, "gif_bench: cannot read %d frames of %s\n", o.frames, o.clip.c_str());
        return 1;
    }

    const double halvixSeconds = MedianOfRuns(o, [&] { return RecordWithHalvix(o, frames, halvixOut); });
    if (std::isnan(halvixSeconds)) std::printf("halvix: %s: no GIF was written\n", label.c_str());

    bench::ChildOptions quiet;
    quiet.errorFile = o.work + "/ffmpeg_gif.err";
    auto runPeer = [&](const std::vector<std::string>& peer) {
        std::printf("peer: %s\n", bench::CommandLine(peer).c_str());
        return MedianOfRuns(o, [&] {
            bench::ChildRun run = bench::RunChild(peer, quiet);
            if (run.exitCode != 0) std::printf("ffmpeg failed: %s\n", run.errors.c_str());
            return run.exitCode == 0 ? run.wallSeconds : std::nan("");
        });
    };
    const double peerSeconds = runPeer(PeerCommand(o, peerOut, false));
    const std::string rectOut = o.work + "/" + o.name + "_" + std::to_string(o.width) + "_ffmpeg_rect.gif";
    const double rectSeconds = runPeer(PeerCommand(o, rectOut, true));

    const bench::RawClip clip{o.clip, o.width, o.height, o.frames};
    auto judge = [&](const std::string& file, double seconds, double& psnr, double& blurred) {
        psnr = blurred = std::nan("");
        if (std::isnan(seconds)) return;
        const int decoded = bench::DecodedFrameCount(file, o.work);
        const std::string size = bench::VideoSize(file, o.work);
        if (decoded != o.frames || size != std::to_string(o.width) + "x" + std::to_string(o.height))
            std::printf("%s: ffprobe sees %d frames of %s, expected %d of %dx%d\n", file.c_str(),
                        decoded, size.c_str(), o.frames, o.width, o.height);
        psnr = bench::PsnrAgainstClip(file, clip, 0, o.work);
        blurred = bench::PsnrAgainstClip(file, clip, 1.5, o.work);
    };
    double halvixPsnr, halvixBlurred, peerPsnr, peerBlurred;
    judge(halvixOut, halvixSeconds, halvixPsnr, halvixBlurred);
    judge(peerOut, peerSeconds, peerPsnr, peerBlurred);

    const double halvixMs = halvixSeconds * 1000 / o.frames;
    const double peerMs = peerSeconds * 1000 / o.frames;
    const bool timed = !std::isnan(halvixMs) && !std::isnan(peerMs);
    bench::PrintRow({"gif", label, "ms per frame", bench::Fixed(peerMs, 1), bench::Fixed(halvixMs, 1),
                     bench::Ratio(halvixMs, peerMs), "<= 0.5x",
                     bench::Verdict(timed, halvixMs <= 0.5 * peerMs)});

    auto bytesOf = [](const std::string& file, double seconds) {
        return std::isnan(seconds) ? std::nan("") : static_cast<double>(FileBytes(file));
    };
    const double halvixBytes = bytesOf(halvixOut, halvixSeconds);
    const double peerBytes = bytesOf(peerOut, peerSeconds);
    const double rectBytes = bytesOf(rectOut, rectSeconds);
    const double smaller = std::fmin(peerBytes, rectBytes);  // NaN only when both are
    std::printf("%s: ffmpeg bytes per-frame palette %.0f, one palette + rectangles %.0f\n", label.c_str(), peerBytes,
                rectBytes);
    bench::PrintRow({"gif", label, "bytes (vs ffmpeg per-frame palette)", bench::Fixed(peerBytes, 0),
                     bench::Fixed(halvixBytes, 0), bench::Ratio(halvixBytes, peerBytes), "", ""});
    bench::PrintRow({"gif", label, "bytes (vs ffmpeg one palette + rectangles)", bench::Fixed(rectBytes, 0),
                     bench::Fixed(halvixBytes, 0), bench::Ratio(halvixBytes, rectBytes), "", ""});
    const bool sized = !std::isnan(halvixBytes) && !std::isnan(smaller);
    bench::PrintRow({"gif", label, "bytes (vs the smaller)", bench::Fixed(smaller, 0), bench::Fixed(halvixBytes, 0),
                     bench::Ratio(halvixBytes, smaller), "<= " + bench::Fixed(o.bytesTarget, 0) + "x",
                     bench::Verdict(sized, halvixBytes <= o.bytesTarget * smaller)});

    auto quality = [&](const char* metric, double halvix, double peerDb) {
        const bool known = !std::isnan(halvix) && !std::isnan(peerDb);
        const std::string delta = known ? ((halvix >= peerDb ? "+" : "") + bench::Fixed(halvix - peerDb, 2) + " dB")
                                        : "n/a";
        bench::PrintRow({"gif", label, metric, bench::Fixed(peerDb, 2), bench::Fixed(halvix, 2), delta,
                         ">= ffmpeg", bench::Verdict(known, halvix >= peerDb)});
    };
    quality("PSNR dB", halvixPsnr, peerPsnr);
    quality("blurred PSNR dB", halvixBlurred, peerBlurred);

    if (o.pacedFrames > 0) {
        const std::string pacedOut = o.work + "/" + o.name + "_" + std::to_string(o.width) + "_paced.gif";
        const CommitTimes t = TimeCommits(o, frames, pacedOut);
        const bool known = !std::isnan(t.median) && t.memcpyMedian > 0;
        std::printf("%s: commits at %d fps: median %.3f ms, p99 %.3f ms, slowest %.3f ms; memcpy %.3f ms\n",
                    label.c_str(), o.fps, t.median, t.p99, t.max, t.memcpyMedian);
        bench::PrintRow({"gif", label, "HXCommitFrame median ms (vs memcpy)", bench::Fixed(t.memcpyMedian, 3),
                         bench::Fixed(t.median, 3), bench::Ratio(t.median, t.memcpyMedian), "<= 5x",
                         bench::Verdict(known, t.median <= 5 * t.memcpyMedian)});
        bench::PrintRow({"gif", label, "HXCommitFrame p99 ms (vs memcpy)", bench::Fixed(t.memcpyMedian, 3),
                         bench::Fixed(t.p99, 3), bench::Ratio(t.p99, t.memcpyMedian), "<= 15x",
                         bench::Verdict(known, t.p99 <= 15 * t.memcpyMedian)});
    }
    return 0;
}
