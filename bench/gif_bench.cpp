// Animated GIF: Halvix in this process against ffmpeg's per-frame palette
// pipeline, on the same frames, in the same run.
//
//   gif_bench --clip plasma.rgba --name plasma --size 640x360 --frames 100 --work DIR
//
// Prints ROW lines (see result_table.h) and a few log lines.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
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
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: gif_bench --clip FILE.rgba --name NAME --size WxH --work DIR\n"
                 "                 [--frames N] [--repeats N] [--budget SECONDS] [--ffmpeg-threads N]\n");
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
        else Usage();
    }
    if (o.clip.empty() || o.work.empty() || o.width <= 0 || o.height <= 0 || o.frames <= 0 ||
        o.repeats <= 0)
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

// Seconds spent in HXCommitFrame and HXFinishWriting; NaN when the file was not made.
double RecordWithHalvix(const Options& o, const std::vector<std::vector<uint8_t>>& frames,
                        const std::string& out) {
    Finished finished;
    RecorderHandle recorder =
        HXCreateGIFRecorder(o.width, o.height, 0.04f, out.c_str(), OnFinished, &finished);
    if (!recorder) return std::nan("");
    const auto start = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i)
        HXCommitFrame(recorder, frames[i].data(), static_cast<int64_t>(i) * 40000000);
    HXFinishWriting(recorder);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!finished.called) std::printf("halvix: no completion callback before finish returned\n");
    return finished.ok ? seconds : std::nan("");
}

std::vector<std::string> PeerCommand(const Options& o, const std::string& out) {
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (o.ffmpegThreads > 0) {
        const std::string n = std::to_string(o.ffmpegThreads);
        argv.insert(argv.end(), {"-threads", n, "-filter_threads", n, "-filter_complex_threads", n});
    }
    argv.insert(argv.end(),
                {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", "25", "-i", o.clip,
                 "-frames:v", std::to_string(o.frames), "-filter_complex",
                 "split[a][b];[a]palettegen=stats_mode=single:max_colors=255:reserve_transparent=1[p];"
                 "[b][p]paletteuse=new=1:dither=floyd_steinberg",
                 out});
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
    const std::vector<std::string> peer = PeerCommand(o, peerOut);
    std::printf("peer: %s\n", bench::CommandLine(peer).c_str());
    const double peerSeconds = MedianOfRuns(o, [&] {
        bench::ChildRun run = bench::RunChild(peer, quiet);
        if (run.exitCode != 0) std::printf("ffmpeg failed: %s\n", run.errors.c_str());
        return run.exitCode == 0 ? run.wallSeconds : std::nan("");
    });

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

    const double halvixBytes = std::isnan(halvixSeconds) ? std::nan("") : static_cast<double>(FileBytes(halvixOut));
    const double peerBytes = std::isnan(peerSeconds) ? std::nan("") : static_cast<double>(FileBytes(peerOut));
    bench::PrintRow({"gif", label, "bytes", bench::Fixed(peerBytes, 0), bench::Fixed(halvixBytes, 0),
                     bench::Ratio(halvixBytes, peerBytes), "", ""});

    auto quality = [&](const char* metric, double halvix, double peerDb) {
        const bool known = !std::isnan(halvix) && !std::isnan(peerDb);
        const std::string delta = known ? ((halvix >= peerDb ? "+" : "") + bench::Fixed(halvix - peerDb, 2) + " dB")
                                        : "n/a";
        bench::PrintRow({"gif", label, metric, bench::Fixed(peerDb, 2), bench::Fixed(halvix, 2), delta,
                         ">= ffmpeg", bench::Verdict(known, halvix >= peerDb)});
    };
    quality("PSNR dB", halvixPsnr, peerPsnr);
    quality("blurred PSNR dB", halvixBlurred, peerBlurred);
    return 0;
}
