// How long finishing takes once a long recording is committed: records N
// minutes of small frames with sound as fast as the library takes them (not
// paced), then times HXFinishWriting until the completion callback. What is
// timed includes encoding the frames still queued when finishing begins and
// completing the file, whose index grows with the recording.
//
//   finish_bench [--minutes 1,10] [--codec h264|hevc] [--repeats N] --work DIR
//
// Prints ROW lines (see result_table.h) for bench/run and a log line per run.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "halvix.h"
#include "result_table.h"
#include "statistics.h"
#include "test_tone.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 180, kFrameRate = 30, kSampleRate = 48000, kChannels = 2;

struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    bool ok = false;
    Clock::time_point at;
};

void OnFinished(void* context, const char* path) {
    auto* c = static_cast<Completion*>(context);
    std::lock_guard<std::mutex> hold(c->lock);
    c->at = Clock::now();
    c->called = true;
    c->ok = path != nullptr;
    c->done.notify_all();
}

// A few distinct bottom-up pictures, so the encoder has work to do without
// the benchmark spending its time drawing.
std::vector<std::vector<uint8_t>> Pictures() {
    std::vector<std::vector<uint8_t>> pictures(8, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4));
    for (size_t n = 0; n < pictures.size(); ++n)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pictures[n][(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x + n * 16);
                p[1] = static_cast<uint8_t>(y * 2 + n * 8);
                p[2] = static_cast<uint8_t>(((x / 20 + y / 20 + static_cast<int>(n)) & 1) ? 200 : 40);
                p[3] = 255;
            }
    return pictures;
}

struct Run {
    bool ok = false;
    double recordSeconds = 0;  // create to the last commit
    double finishMs = 0;       // HXFinishWriting to the callback
    double fileMiB = 0;
    double remuxMs = 0;        // the peer: ffmpeg copying the recording into a regular MP4
};

// What a regular MP4 costs without the finish: ffmpeg copying the streams of
// the recording into a new file, the usual remedy for a fragmented one.
double RemuxMs(const std::string& path) {
    const std::string copy = path + ".remux.mp4";
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + path + "' -map 0 -c copy '" + copy + "'";
    const auto started = Clock::now();
    const int status = std::system(command.c_str());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::remove(copy.c_str());
    return status == 0 ? ms : std::nan("");
}

Run RecordMinutes(double minutes, bool hevc, const std::string& path) {
    static const std::vector<std::vector<uint8_t>> pictures = Pictures();
    Run run;
    Completion completion;
    const auto started = Clock::now();
    auto create = hevc ? HXCreateHEVCRecorder : HXCreateMP4Recorder;
    RecorderHandle recorder = create(kWidth, kHeight, static_cast<float>(kFrameRate), 0, 2, kSampleRate, kChannels,
                                     path.c_str(), OnFinished, &completion);
    if (!recorder) return run;
    const int frames = static_cast<int>(minutes * 60 * kFrameRate);
    const int block = kSampleRate / kFrameRate;
    std::vector<float> sound(static_cast<size_t>(block) * kChannels);
    for (int i = 0; i < frames; ++i) {
        const int64_t time = int64_t{i} * 1000000000 / kFrameRate;
        HXCommitFrame(recorder, pictures[static_cast<size_t>(i) % pictures.size()].data(), time);
        bench::FillTone(sound.data(), int64_t{i} * block, block, kChannels, kSampleRate);
        HXCommitSamples(recorder, sound.data(), static_cast<int>(sound.size()), time);
    }
    const auto finishing = Clock::now();
    run.recordSeconds = std::chrono::duration<double>(finishing - started).count();
    HXFinishWriting(recorder);
    std::unique_lock<std::mutex> hold(completion.lock);
    if (!completion.done.wait_for(hold, std::chrono::minutes(10), [&] { return completion.called; })) return run;
    run.ok = completion.ok;
    run.finishMs = std::chrono::duration<double, std::milli>(completion.at - finishing).count();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) run.fileMiB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    if (run.ok) run.remuxMs = RemuxMs(path);
    return run;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: finish_bench [--minutes 1,10] [--codec h264|hevc] [--repeats N] --work DIR\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> minutes = {1, 10};
    std::string codec = "h264", work;
    int repeats = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) Usage();
        const std::string value = argv[++i];
        if (key == "--minutes") {
            minutes.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) minutes.push_back(std::atof(item.c_str()));
        } else if (key == "--codec") {
            codec = value;
        } else if (key == "--repeats") {
            repeats = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--work") {
            work = value;
        } else {
            Usage();
        }
    }
    if (work.empty() || minutes.empty() || (codec != "h264" && codec != "hevc")) Usage();
    const bool hevc = codec == "hevc";
    const std::string label = std::string(hevc ? "HEVC" : "H.264") + " " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " with sound";
    int failures = 0;
    for (double m : minutes) {
        std::vector<double> finishMs, remuxMs;
        double fileMiB = 0;
        for (int r = 0; r < repeats; ++r) {
            const std::string path = work + "/finish-" + codec + ".mp4";
            const Run run = RecordMinutes(m, hevc, path);
            std::remove(path.c_str());
            std::printf("finish: %s, %g min: %s, recorded in %.1f s, finished in %.1f ms, %.1f MiB; ffmpeg remux %.1f ms\n",
                        label.c_str(), m, run.ok ? "ok" : "FAILED", run.recordSeconds, run.finishMs, run.fileMiB,
                        run.remuxMs);
            if (!run.ok) {
                ++failures;
                continue;
            }
            finishMs.push_back(run.finishMs);
            remuxMs.push_back(run.remuxMs);
            fileMiB = run.fileMiB;
        }
        char name[96];
        std::snprintf(name, sizeof name, "%s, %g min, %.0f MiB", label.c_str(), m, fileMiB);
        const double halvix = finishMs.empty() ? std::nan("") : bench::Median(finishMs);
        const double peer = remuxMs.empty() ? std::nan("") : bench::Median(remuxMs);
        bench::PrintRow({"finish", name, "to a regular MP4, ms (ffmpeg: -c copy remux)", bench::Fixed(peer, 1),
                         finishMs.empty() ? "failed" : bench::Fixed(halvix, 1), bench::Ratio(halvix, peer), "", ""});
    }
    return failures ? 1 : 0;
}
