// A host killed with SIGKILL in the middle of a recording: the file it leaves
// must open and decode, and hold everything committed up to two seconds
// before the kill (every frame, for a GIF).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

constexpr int kFps = 30;

// Starts the host with its output on a pipe; reads its progress lines.
class Host {
public:
    Host(const char* kind, const std::string& path) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            const std::string fps = std::to_string(kFps);
            ::execl(HALVIX_RECORDING_HOST, HALVIX_RECORDING_HOST, kind, path.c_str(), fps.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~Host() {
        Kill();
        if (out_) std::fclose(out_);
    }
    bool started() const { return pid_ > 0 && out_; }
    // Reads progress until the host reports at least frames committed frames;
    // returns the last count read, or -1 when the host ended first.
    int WaitForCommitted(int frames) {
        char line[256];
        int last = -1;
        while (last < frames && std::fgets(line, sizeof line, out_)) {
            int n = 0;
            if (std::sscanf(line, "committed %d", &n) == 1) last = n;
        }
        return last;
    }
    int Kill() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

struct HostKind {
    const char* name;
    Kind kind;
    double allowedLossSeconds;  // what may be missing at the end
};

void PrintTo(const HostKind& k, std::ostream* os) { *os << k.name; }

class KilledHost : public ::testing::TestWithParam<HostKind> {};

TEST_P(KilledHost, LeavesAFileWithWhatWasCommitted) {
    const HostKind& host = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.File(std::string("killed") + Extension(host.kind));
    Watchdog watchdog(std::string("killed ") + host.name + " host", std::chrono::seconds(120));
    Host child(host.name, path);
    ASSERT_TRUE(child.started());
    const int target = 5 * kFps + 7;  // mid-way between key frames
    const int committed = child.WaitForCommitted(target);
    ASSERT_GE(committed, target) << "the host ended early";
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const double committedSeconds = static_cast<double>(committed) / kFps;
    const auto probe = ProbeFlat(path);
    ASSERT_FALSE(probe.empty()) << "ffprobe cannot open what the killed host left";
    const StreamSummary video = Stream(probe, "video");
    ASSERT_TRUE(video.present);
    const double recoveredSeconds = static_cast<double>(video.frames) / kFps;
    std::printf("%s host killed: %.2f s recovered of %.2f s committed (%ld of %d frames)\n", host.name,
                recoveredSeconds, committedSeconds, video.frames, committed);
    ::testing::Test::RecordProperty("recovered_seconds", std::to_string(recoveredSeconds));
    ::testing::Test::RecordProperty("committed_seconds", std::to_string(committedSeconds));
    EXPECT_GE(recoveredSeconds, committedSeconds - host.allowedLossSeconds);
    EXPECT_LE(video.frames, committed + 1);  // one more may have been on its way

    // ffmpeg decodes every frame it finds; what it says of a cut-off end
    // is not counted against the file.
    std::vector<uint8_t> rgb;
    std::string raw;
    ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v quiet -i '" + path +
                                   "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null | wc -c",
                               &raw),
              0);
    const long decodedFrames = std::stol(raw) / (160L * 90 * 3);
    EXPECT_EQ(decodedFrames, video.frames);

    if (host.kind != Kind::Gif) {
        const StreamSummary audio = Stream(probe, "audio");
        ASSERT_TRUE(audio.present);
        const double audioSeconds = static_cast<double>(audio.frames) * 1024 / 48000;
        std::printf("%s host killed: %.2f s of sound recovered\n", host.name, audioSeconds);
        EXPECT_GE(audioSeconds, committedSeconds - host.allowedLossSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KilledHost,
                         ::testing::Values(HostKind{"gif", Kind::Gif, 0.0}, HostKind{"mp4", Kind::Mp4, 2.0},
                                           HostKind{"hevc", Kind::Hevc, 2.0}),
                         [](const ::testing::TestParamInfo<HostKind>& info) { return KindName(info.param.kind); });

}  // namespace
}  // namespace hx::robust
