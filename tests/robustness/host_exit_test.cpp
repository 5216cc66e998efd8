// Hosts that leave right after HXFinishWriting, without waiting for the
// callback, or as soon as they hear of it, each run as a child process: every
// finished recording must still be a whole file with its callback run, the
// process must end with status 0, and soon after its finish rather than when
// the exit wait gives up.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr int kFps = 30;
// Well under the 30 s that exit waits at most: a host that ends only after
// this long waited for something that could not come.
constexpr double kPromptSeconds = 15;

double Monotonic() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the host printed.
struct HostRun {
    int status = -1;
    std::map<std::string, int> committed;  // frames, by path
    std::map<std::string, int> callbacks;  // by path, "(null)" for failures
    double finishedAt = -1;                // CLOCK_MONOTONIC, s
    double endedAt = -1;                   // when its output closed
    double childSeconds = -1;              // fork: the child's lifetime
    int othersPending = -1;                // exit-in-callback: the second had not called back
    int lingeringThreads = -1;             // exit-after-callback: threads beside the one calling back
};

HostRun RunHost(const std::string& arguments) {
    HostRun run;
    std::string out;
    run.status = test::RunCommand("timeout 120 " HALVIX_EXITING_HOST " " + arguments, &out);
    run.endedAt = Monotonic();
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, path;
        words >> word;
        if (word == "committed") {
            int frames = 0;
            words >> frames >> path;
            run.committed[path] = frames;
        } else if (word == "done") {
            words >> path;
            ++run.callbacks[path];
        } else if (word == "finished") {
            long long ns = 0;
            words >> ns;
            run.finishedAt = static_cast<double>(ns) * 1e-9;
        } else if (word == "others-pending") {
            words >> run.othersPending;
        } else if (word == "lingering-threads") {
            words >> run.lingeringThreads;
        } else if (word == "child") {
            long long ns = 0;
            words >> ns;
            run.childSeconds = static_cast<double>(ns) * 1e-9;
        }
    }
    return run;
}

struct LeavingHost {
    const char* name;
    const char* mode;
    const char* kind;
    bool unfinishedSecond;  // a second recording, never finished
    bool finishedSecond;    // a second recording, finished
};

void PrintTo(const LeavingHost& h, std::ostream* os) { *os << h.name; }

class HostLeavingAfterFinish : public ::testing::TestWithParam<LeavingHost> {};

TEST_P(HostLeavingAfterFinish, StillGetsItsFilesAndCallbacks) {
    const LeavingHost& host = GetParam();
    test::ScratchDir dir;
    const bool gif = std::string(host.kind) == "gif";
    const std::string path = dir.File(gif ? "first.gif" : "first.mp4");
    const std::string second = dir.File("second.mp4");
    std::string arguments = std::string(host.mode) + " " + host.kind + " '" + path + "'";
    if (host.unfinishedSecond || host.finishedSecond) arguments += " '" + second + "'";
    const HostRun run = RunHost(arguments);

    ASSERT_EQ(run.status, 0) << "the host did not end well (124: it hung)";
    ASSERT_GT(run.finishedAt, 0);
    const double drain = run.endedAt - run.finishedAt;
    std::printf("%s: the process ended %.0f ms after its last HXFinishWriting\n", host.name, drain * 1000);
    EXPECT_LT(drain, kPromptSeconds);
    EXPECT_EQ(run.callbacks.count("(null)"), 0u);

    // The files that must be whole, and their codecs: the second recording
    // is in the other codec.
    const std::string codec = gif ? "gif" : std::string(host.kind) == "hevc" ? "hevc" : "h264";
    std::map<std::string, std::string> finished = {{path, codec}};
    if (host.finishedSecond) finished[second] = codec == "hevc" ? "h264" : "hevc";
    for (const auto& [file, fileCodec] : finished) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run.committed.count(file), 1u);
        EXPECT_EQ(run.callbacks.count(file) ? run.callbacks.at(file) : 0, 1);
        const auto probe = ProbeFlat(file);
        ASSERT_FALSE(probe.empty()) << "ffprobe cannot open the file";
        const StreamSummary video = Stream(probe, "video");
        EXPECT_EQ(video.codec, fileCodec);
        EXPECT_EQ(video.frames, run.committed.at(file));
        std::string errors;
        EXPECT_TRUE(DecodesCleanly(file, &errors)) << errors;
        if (gif) continue;
        // The sound of every frame, but for the encoder's start-up.
        const StreamSummary audio = Stream(probe, "audio");
        ASSERT_TRUE(audio.present);
        EXPECT_GE(static_cast<double>(audio.frames) * 1024 / 48000,
                  static_cast<double>(run.committed.at(file)) / kFps - 0.1);
    }
    if (std::string(host.mode) == "exit-after-callback") {
        EXPECT_EQ(run.lingeringThreads, 0) << "threads of the recording were still there at its callback";
    }

    if (host.unfinishedSecond) {
        // Never finished: what a host that died would have left, no worse.
        ASSERT_EQ(run.committed.count(second), 1u);
        EXPECT_EQ(run.callbacks.count(second), 0u);
        const StreamSummary video = Stream(ProbeFlat(second), "video");
        ASSERT_TRUE(video.present) << "ffprobe cannot open the unfinished file";
        std::printf("%s: the unfinished recording kept %ld of %d frames\n", host.name, video.frames,
                    run.committed.at(second));
        EXPECT_GE(video.frames, run.committed.at(second) - 2 * kFps);
        EXPECT_LE(video.frames, run.committed.at(second));
    }
    if (run.othersPending >= 0)
        std::printf("%s: exit came while the other finish was %s\n", host.name,
                    run.othersPending ? "still pending" : "already reported");
    if (std::string(host.mode) == "fork") {
        // The child has none of the workers: it must not wait for them.
        ASSERT_GE(run.childSeconds, 0);
        std::printf("%s: the forked child ended %.0f ms after the fork\n", host.name, run.childSeconds * 1000);
        EXPECT_LT(run.childSeconds, kPromptSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HostLeavingAfterFinish,
    ::testing::Values(LeavingHost{"ReturnFromMainMP4", "return", "mp4", false, false},
                      LeavingHost{"ReturnFromMainHEVC", "return", "hevc", false, false},
                      LeavingHost{"ExitOnAHostThreadMP4", "exit", "mp4", false, false},
                      LeavingHost{"ExitOnAHostThreadHEVC", "exit", "hevc", false, false},
                      // Exit as soon as the callback is heard of: by then
                      // the recording has nothing left running.
                      LeavingHost{"ExitRightAfterTheCallbackMP4", "exit-after-callback", "mp4", false, false},
                      LeavingHost{"ExitRightAfterTheCallbackHEVC", "exit-after-callback", "hevc", false, false},
                      LeavingHost{"ExitRightAfterTheCallbackGIF", "exit-after-callback", "gif", false, false},
                      // Exit from a worker of the library, while the finish
                      // of a slower HEVC recording is still pending.
                      LeavingHost{"ExitInCallback", "exit-in-callback", "mp4", false, true},
                      LeavingHost{"ReturnBesideAnUnfinishedRecording", "unfinished", "mp4", true, false},
                      LeavingHost{"ForkedChildExits", "fork", "mp4", false, false}),
    [](const ::testing::TestParamInfo<LeavingHost>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::robust
