// A host killed at random moments around HXFinishWriting, from the call
// until just after the completion callback, many times over: whatever each
// kill leaves must open in ffprobe and decode with ffmpeg, hold nearly every
// frame committed (those not yet written when finishing began may be lost),
// and once the callback has come, every frame; and before it, players that
// read only its movie box take it for as long as it is. The seed of the
// moments is printed, to repeat a failing run with HALVIX_KILL_SEED.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "child_host.h"
#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;
constexpr int kFrames = 20 * kFps;
constexpr int kKills = 16;

struct FinishCase {
    const char* name;
    const char* host;
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class KilledWhileFinishing : public ::testing::TestWithParam<FinishCase> {
protected:
    std::vector<std::string> Arguments(const std::string& path) const {
        return {GetParam().host, path, std::to_string(kFps), "--finish-after", std::to_string(kFrames)};
    }
};

TEST_P(KilledWhileFinishing, EveryMomentLeavesAFileFfmpegDecodes) {
    const FinishCase& c = GetParam();
    test::ScratchDir dir;
    Watchdog watchdog(std::string("killing ") + c.name + " hosts while they finish", std::chrono::seconds(240));

    // An uncut run tells how long finishing takes here.
    double window = 0;
    {
        const std::string path = dir.File("uncut.mp4");
        ChildHost host(Arguments(path));
        ASSERT_TRUE(host.WaitForLine("finishing"));
        const auto began = Clock::now();
        ASSERT_TRUE(host.WaitForLine("done /")) << "the uncut recording failed";
        window = std::chrono::duration<double>(Clock::now() - began).count();
        EXPECT_EQ(Stream(ProbeFlat(path), "video").frames, kFrames);
    }
    const char* seedText = std::getenv("HALVIX_KILL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::printf("finishing takes %.0f ms; kill moments from seed %u (HALVIX_KILL_SEED)\n", window * 1000, seed);
    std::mt19937 random(seed);
    // Moments from the call to half as long again after the callback
    // would have come, the first right at the call.
    std::uniform_real_distribution<double> moment(0.0, 1.5 * window);

    int beforeCallback = 0, fewest = kFrames;
    for (int k = 0; k < kKills; ++k) {
        const double delay = k == 0 ? 0.0 : moment(random);
        SCOPED_TRACE("killed " + std::to_string(static_cast<int>(delay * 1000)) + " ms into finishing");
        const std::string path = dir.File("killed" + std::to_string(k) + ".mp4");
        ChildHost host(Arguments(path));
        ASSERT_TRUE(host.WaitForLine("finishing"));
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        host.Kill();
        const bool calledBack = host.PrintedAfterwards("done /");
        beforeCallback += !calledBack;

        const auto probe = ProbeFlat(path);
        ASSERT_FALSE(probe.empty()) << "ffprobe cannot open what the host left (" << test::ReadFile(path).size()
                                    << " bytes)";
        const long frames = Stream(probe, "video").frames;
        // A file called back for is regular, its length checked elsewhere.
        if (!calledBack) {
            EXPECT_EQ(WhyMisdeclared(path, FormatDuration(probe)), "");
        }
        fewest = std::min<int>(fewest, static_cast<int>(frames));
        EXPECT_EQ(test::ReadFile(path).substr(4, 4), "ftyp") << "what the host left starts with no file type";
        std::string errors;
        EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &errors), 0)
            << "ffmpeg fails on what the host left: " << errors;
        // Frames are committed faster than they are encoded: those still in
        // the queue, the encoder and the open fragment when finishing began
        // may be lost, up to a few seconds' worth, but never what was on disk.
        if (calledBack) {
            EXPECT_EQ(frames, kFrames) << "killed after the callback";
        } else {
            EXPECT_GE(frames, kFrames - 3 * kFps) << "more than three seconds of frames lost";
        }
    }
    std::printf("%d of %d kills came before the callback; the fewest frames left: %d of %d\n", beforeCallback,
                kKills, fewest, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledWhileFinishing,
                         ::testing::Values(FinishCase{"MP4", "mp4"}, FinishCase{"HEVC", "hevc"}),
                         [](const ::testing::TestParamInfo<FinishCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hx::robust
