// Animated GIF: Halvix in this process against every GIF peer on the same
// frames, in the same run: ffmpeg with a palette per frame, ffmpeg with one
// palette for the clip and only the changed rectangle of each frame written,
// gifsicle -O3 over the smaller of those two, and gifski at quality 90
// (found as $HALVIX_GIFSKI or on PATH; skipped with a note when missing).
// Quality is the PSNR of the frames as shown at the clip's rate. Targets by
// content: "screen" (still and screen content) bytes at most the smallest
// peer's at a PSNR at least every peer's; "moving" bytes at most 0.9x the
// smallest peer's at a PSNR at least ffmpeg per-frame's, and at least
// gifski's at no more of its bytes. Time is compared with ffmpeg per-frame.
// The time a commit takes the host is measured in a run paced at the clip's
// rate, against a memcpy of the frame right after each commit.
//
//   gif_bench --clip plasma.rgba --name plasma --size 640x360 --frames 100 --work DIR
//             [--fps 10] [--content screen|moving] [--paced-frames 50]
//
// Prints ROW lines (see result_table.h) and a few log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
    bool screen = false;        // still or screen content, else moving
    int pacedFrames = 50;       // frames of the paced run that times commits
    bool peers = true;          // false: Halvix alone, to compare with an earlier run's peers
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: gif_bench --clip FILE.rgba --name NAME --size WxH --work DIR\n"
                 "                 [--frames N] [--repeats N] [--budget SECONDS] [--ffmpeg-threads N]\n"
                 "                 [--fps N] [--content screen|moving] [--paced-frames N]\n"
                 "                 [--peers yes|no]\n");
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
        else if (key == "--content") {
            if (std::strcmp(value, "screen") != 0 && std::strcmp(value, "moving") != 0) Usage();
            o.screen = std::strcmp(value, "screen") == 0;
        }
        else if (key == "--paced-frames") o.pacedFrames = std::atoi(value);
        else if (key == "--peers") o.peers = std::strcmp(value, "no") != 0;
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

// gifski from $HALVIX_GIFSKI or PATH, or "".
std::string FindGifski() {
    const char* named = std::getenv("HALVIX_GIFSKI");
    if (named && *named) return access(named, X_OK) == 0 ? named : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/gifski";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

struct Side {
    std::string name, file;
    double seconds = std::nan(""), bytes = std::nan(""), psnr = std::nan(""), blurred = std::nan("");
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const std::string label = o.name + " " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                              " " + std::to_string(o.frames) + "f";
    const std::string stem = o.work + "/" + o.name + "_" + std::to_string(o.width);

    // The flip to the library's layout happens here, outside the timed part.
    const auto frames = bench::LoadBottomUpFrames(o.clip, o.width, o.height, o.frames);
    if (frames.empty()) {
        std::fprintf(stderr, "gif_bench: cannot read %d frames of %s\n", o.frames, o.clip.c_str());
        return 1;
    }

    Side halvix{"Halvix", stem + "_halvix.gif"};
    Side perFrame{"ffmpeg per-frame palette", stem + "_ffmpeg.gif"};
    Side rect{"ffmpeg one palette + rectangles", stem + "_ffmpeg_rect.gif"};
    Side gifsicle{"gifsicle -O3", stem + "_gifsicle.gif"};
    Side gifski{"gifski q90", stem + "_gifski.gif"};

    halvix.seconds = MedianOfRuns(o, [&] { return RecordWithHalvix(o, frames, halvix.file); });
    if (std::isnan(halvix.seconds)) std::printf("halvix: %s: no GIF was written\n", label.c_str());

    bench::ChildOptions quiet;
    quiet.errorFile = o.work + "/peer_gif.err";
    auto runPeer = [&](const std::vector<std::string>& peer) {
        if (!o.peers) return std::nan("");
        std::printf("peer: %s\n", bench::CommandLine(peer).c_str());
        return MedianOfRuns(o, [&] {
            bench::ChildRun run = bench::RunChild(peer, quiet);
            if (run.exitCode != 0) std::printf("%s failed: %s\n", peer[0].c_str(), run.errors.c_str());
            return run.exitCode == 0 ? run.wallSeconds : std::nan("");
        });
    };
    auto bytesOf = [](Side& side) {
        side.bytes = std::isnan(side.seconds) ? std::nan("") : static_cast<double>(FileBytes(side.file));
    };
    perFrame.seconds = runPeer(PeerCommand(o, perFrame.file, false));
    rect.seconds = runPeer(PeerCommand(o, rect.file, true));
    bytesOf(halvix);
    bytesOf(perFrame);
    bytesOf(rect);
    // gifsicle optimises the smaller of ffmpeg's two files; its time is its own.
    const Side& smallerFfmpeg = !(rect.bytes < perFrame.bytes) ? perFrame : rect;
    if (!std::isnan(smallerFfmpeg.bytes)) {
        gifsicle.seconds = runPeer({"gifsicle", "-O3", "--no-warnings", smallerFfmpeg.file, "-o", gifsicle.file});
        bytesOf(gifsicle);
    }
    const std::string gifskiPath = o.peers ? FindGifski() : "";
    if (!o.peers) {
    } else if (gifskiPath.empty()) {
        std::printf("%s: gifski not found (set HALVIX_GIFSKI or put it on PATH): its peer is skipped\n",
                    label.c_str());
    } else {
        // gifski reads pictures: the frames go to PNG files first, untimed.
        const std::string pngs = stem + "_png";
        const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
        bench::RunChild({"rm", "-rf", pngs}, quiet);
        bench::RunChild({"mkdir", "-p", pngs}, quiet);
        bench::RunChild({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                         size, "-i", o.clip, "-frames:v", std::to_string(o.frames), pngs + "/%05d.png"},
                        quiet);
        std::vector<std::string> argv = {gifskiPath, "--quiet", "--quality", "90", "--fps", std::to_string(o.fps),
                                         "--width", std::to_string(o.width), "--height", std::to_string(o.height),
                                         "-o", gifski.file};
        char name[32];
        for (int i = 1; i <= o.frames; ++i) {
            std::snprintf(name, sizeof name, "/%05d.png", i);
            argv.push_back(pngs + name);
        }
        gifski.seconds = runPeer(argv);
        bytesOf(gifski);
        bench::RunChild({"rm", "-rf", pngs}, quiet);
    }

    bench::RawClip clip{o.clip, o.width, o.height, o.frames};
    clip.displayRate = o.fps;
    Side* sides[] = {&halvix, &perFrame, &rect, &gifsicle, &gifski};
    for (Side* side : sides) {
        if (std::isnan(side->bytes)) continue;
        if (side == &halvix || side == &perFrame || side == &rect) {
            // Frame count and size as ffprobe sees them (gifsicle and gifski
            // may merge repeated frames).
            const int decoded = bench::DecodedFrameCount(side->file, o.work);
            const std::string size = bench::VideoSize(side->file, o.work);
            if (decoded != o.frames || size != std::to_string(o.width) + "x" + std::to_string(o.height))
                std::printf("%s: ffprobe sees %d frames of %s, expected %d of %dx%d\n", side->file.c_str(), decoded,
                            size.c_str(), o.frames, o.width, o.height);
        }
        side->psnr = bench::PsnrAgainstClip(side->file, clip, 0, o.work);
        side->blurred = bench::PsnrAgainstClip(side->file, clip, 1.5, o.work);
        std::printf("%s: %s: %.0f bytes, PSNR %.2f dB (blurred %.2f), %.3f s\n", label.c_str(), side->name.c_str(),
                    side->bytes, side->psnr, side->blurred, side->seconds);
    }

    // Time against ffmpeg per-frame.
    const double halvixMs = halvix.seconds * 1000 / o.frames;
    const double peerMs = perFrame.seconds * 1000 / o.frames;
    const bool timed = !std::isnan(halvixMs) && !std::isnan(peerMs);
    bench::PrintRow({"gif", label, "ms per frame (vs ffmpeg per-frame)", bench::Fixed(peerMs, 1),
                     bench::Fixed(halvixMs, 1), bench::Ratio(halvixMs, peerMs), "<= 0.3x",
                     bench::Verdict(timed, halvixMs <= 0.3 * peerMs)});

    // Bytes and PSNR beside each peer's.
    double smallest = std::nan("");
    for (Side* side : sides)
        if (side != &halvix && !(side->bytes >= smallest)) smallest = std::isnan(side->bytes) ? smallest : side->bytes;
    for (Side* side : sides) {
        if (side == &halvix || std::isnan(side->bytes)) continue;
        bench::PrintRow({"gif", label, "bytes (vs " + side->name + ")", bench::Fixed(side->bytes, 0),
                         bench::Fixed(halvix.bytes, 0), bench::Ratio(halvix.bytes, side->bytes), "", ""});
        const bool known = !std::isnan(halvix.psnr) && !std::isnan(side->psnr);
        const std::string delta =
            known ? ((halvix.psnr >= side->psnr ? "+" : "") + bench::Fixed(halvix.psnr - side->psnr, 2) + " dB")
                  : "n/a";
        // Screen content: at least every peer's PSNR. Moving content: at
        // least ffmpeg per-frame's, and gifski's.
        const bool judged = o.screen || side == &perFrame || side == &gifski;
        bench::PrintRow({"gif", label, "PSNR dB (vs " + side->name + ")", bench::Fixed(side->psnr, 2),
                         bench::Fixed(halvix.psnr, 2), delta, judged ? ">= peer" : "",
                         judged ? bench::Verdict(known, halvix.psnr >= side->psnr) : ""});
        bench::PrintRow({"gif", label, "blurred PSNR dB (vs " + side->name + ")", bench::Fixed(side->blurred, 2),
                         bench::Fixed(halvix.blurred, 2), "", "", ""});
    }
    const double bytesTarget = o.screen ? 1.0 : 0.9;
    const bool sized = !std::isnan(halvix.bytes) && !std::isnan(smallest);
    bench::PrintRow({"gif", label, "bytes (vs the smallest peer)", bench::Fixed(smallest, 0),
                     bench::Fixed(halvix.bytes, 0), bench::Ratio(halvix.bytes, smallest),
                     "<= " + bench::Fixed(bytesTarget, 1) + "x",
                     bench::Verdict(sized, halvix.bytes <= bytesTarget * smallest)});
    if (!o.screen && !std::isnan(gifski.bytes))
        bench::PrintRow({"gif", label, "bytes (vs gifski q90)", bench::Fixed(gifski.bytes, 0),
                         bench::Fixed(halvix.bytes, 0), bench::Ratio(halvix.bytes, gifski.bytes), "<= 1x",
                         bench::Verdict(sized, halvix.bytes <= gifski.bytes)});

    if (o.pacedFrames > 0) {
        const std::string pacedOut = stem + "_paced.gif";
        const CommitTimes t = TimeCommits(o, frames, pacedOut);
        const bool known = !std::isnan(t.median) && t.memcpyMedian > 0;
        std::printf("%s: commits at %d fps: median %.3f ms, p99 %.3f ms, slowest %.3f ms; memcpy %.3f ms\n",
                    label.c_str(), o.fps, t.median, t.p99, t.max, t.memcpyMedian);
        bench::PrintRow({"gif", label, "HXCommitFrame median ms (vs memcpy)", bench::Fixed(t.memcpyMedian, 3),
                         bench::Fixed(t.median, 3), bench::Ratio(t.median, t.memcpyMedian), "<= 3x",
                         bench::Verdict(known, t.median <= 3 * t.memcpyMedian)});
        bench::PrintRow({"gif", label, "HXCommitFrame p99 ms (vs memcpy)", bench::Fixed(t.memcpyMedian, 3),
                         bench::Fixed(t.p99, 3), bench::Ratio(t.p99, t.memcpyMedian), "<= 10x",
                         bench::Verdict(known, t.p99 <= 10 * t.memcpyMedian)});
    }
    return 0;
}
