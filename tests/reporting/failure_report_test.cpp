// What the library says on standard error about a recording that fails:
// nothing unless HALVIX_LOG asks, then one line naming the file, what failed
// and the system's or encoder's reason. Every failure is caused for real.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"

namespace hx::test {
namespace {

struct HostRun {
    std::string result;  // "path", "null"
    std::vector<std::string> lines;
};

// Runs the host in dir with HALVIX_LOG set to level (unset when null);
// prefix goes before the host (another user, a resource limit).
HostRun RunHost(const ScratchDir& dir, const char* level, const std::string& args, const std::string& prefix = "") {
    std::string command = "cd '" + dir.path() + "' && ";
    command += level ? std::string("HALVIX_LOG=") + level + " " : std::string("env -u HALVIX_LOG ");
    command += prefix + " '" HALVIX_REPORTING_HOST "' " + args + " 2>stderr.txt";
    HostRun run;
    RunCommand(command, &run.result);
    while (!run.result.empty() && run.result.back() == '\n') run.result.pop_back();
    run.lines = Lines(ReadFile(dir.File("stderr.txt")));
    return run;
}

struct ReportCase {
    const char* name;
    const char* level;
    const char* args;       // PATH is relative to the scratch folder
    const char* result;
    const char* mentions;   // in the one line expected; null: no line at all
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class FailureReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureReport, OneLineSaysWhichFileWhatFailedAndWhy) {
    const ReportCase& c = GetParam();
    ScratchDir dir;
    RunCommand("ln -s /dev/full '" + dir.File("full.mp4") + "'");
    const HostRun run = RunHost(dir, c.level, c.args);
    EXPECT_EQ(run.result, c.result) << c.args;
    if (!c.mentions) {
        EXPECT_TRUE(run.lines.empty()) << run.lines[0];
        return;
    }
    ASSERT_EQ(run.lines.size(), 1u) << c.args << " reported:\n" << ReadFile(dir.File("stderr.txt"));
    const std::string& line = run.lines[0];
    const std::string path = std::string(c.args).substr(std::string(c.args).find(' ') + 1);
    EXPECT_EQ(line.rfind("halvix: '" + path.substr(0, path.find(' ')) + "': ", 0), 0u) << line;
    EXPECT_NE(line.find(c.mentions), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReport,
    ::testing::Values(
        ReportCase{"SilentByDefault", nullptr, "mp4 missing/a.mp4 64 48 30 3", "null", nullptr},
        ReportCase{"SilentForOtherWords", "warn", "gif missing/a.gif 64 48 30 3", "null", nullptr},
        ReportCase{"MissingFolderMp4", "error", "mp4 missing/a.mp4 64 48 30 3", "null",
                   "the file could not be created: No such file or directory"},
        ReportCase{"MissingFolderHevc", "ERROR", "hevc missing/a.mp4 64 48 30 3", "null",
                   "the file could not be created: No such file or directory"},
        ReportCase{"MissingFolderGif", "error", "gif missing/a.gif 64 48 30 3", "null",
                   "the file could not be created: No such file or directory"},
        ReportCase{"FolderInPlaceOfFile", "error", "gif . 64 48 30 3", "null",
                   "the file could not be created: not a file, character device or pipe"},
        ReportCase{"NameWithoutMp4Extension", "error", "mp4 clip.bin 64 48 30 3", "null",
                   "the name must end in .mp4, .m4v or .mov"},
        ReportCase{"GifWiderThanTheFormat", "error", "gif wide.gif 70000 10 30 1", "null",
                   "a 70000x10 frame cannot be recorded as a GIF (1 to 65535 pixels a side)"},
        ReportCase{"Mp4WiderThanTheEncoders", "error", "mp4 wide.mp4 9000 16 30 1", "null",
                   "the writer took no H.264 video stream of 9000x16"},
        ReportCase{"NoFrame", "error", "mp4 empty.mp4 64 48 30 0", "null", "no frame was recorded"},
        ReportCase{"GifNoFrame", "error", "gif empty.gif 64 48 30 0", "null", "no frames were written"},
        // /dev/full takes the file and refuses every write with ENOSPC; the
        // failure repeats on every frame and is still reported once.
        ReportCase{"DiskFullGif", "error", "gif /dev/full 64 48 30 20", "null",
                   "writing failed: No space left on device"},
        ReportCase{"DiskFullMp4", "error", "mp4 full.mp4 64 48 30 60", "null",
                   "writing failed: No space left on device"},
        ReportCase{"BadFrameRateIsReplaced", "error", "mp4 rate.mp4 64 48 nan 5", "path",
                   "frame rate nan is outside 1 to 1000"},
        ReportCase{"UnencodableSoundIsLeftOut", "error", "mp4 sound.mp4 64 48 25 5 7000 2", "path",
                   "AAC at 7000 Hz with 2 channels cannot be encoded; the file has no sound"},
        ReportCase{"SuccessIsSilentAtError", "error", "mp4 fine.mp4 64 48 25 5 48000 2", "path", nullptr}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(FailureReport, InfoAddsTheStartAndEndOfEachRecording) {
    ScratchDir dir;
    HostRun run = RunHost(dir, "info", "mp4 fine.mp4 64 48 25 5");
    EXPECT_EQ(run.result, "path");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"halvix: 'fine.mp4': recording", "halvix: 'fine.mp4': complete"}));
    run = RunHost(dir, "info", "gif fine.gif 64 48 25 5");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"halvix: 'fine.gif': recording", "halvix: 'fine.gif': complete"}));
    run = RunHost(dir, "info", "gif missing/a.gif 64 48 25 5");
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_NE(run.lines[0].find("No such file or directory"), std::string::npos) << run.lines[0];
    EXPECT_EQ(run.lines[1], "halvix: 'missing/a.gif': failed");
}

// Permissions do not stop root: the host runs as nobody for this one.
TEST(FailureReport, PermissionDeniedNamesTheSystemsReason) {
    ScratchDir dir;
    std::string prefix;
    if (geteuid() == 0) {
        if (RunCommand("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        RunCommand("chmod 755 '" + dir.path() + "'");
    }
    ASSERT_EQ(RunCommand("mkdir -m 555 '" + dir.File("locked") + "'"), 0);
    for (const char* kind : {"mp4", "gif"}) {
        const std::string args = std::string(kind) + " locked/a." + kind + " 64 48 30 3";
        const HostRun run = RunHost(dir, "error", args, prefix);
        EXPECT_EQ(run.result, "null") << args;
        ASSERT_EQ(run.lines.size(), 1u) << args;
        EXPECT_EQ(run.lines[0], std::string("halvix: 'locked/a.") + kind +
                                    "': the file could not be created: Permission denied");
    }
}

// Recordings failing on many threads at once: every line whole, one for
// each recording; into a folder that exists, silence.
TEST(FailureReport, RecordingsFailingAtOnceEachGetOneWholeLine) {
    ScratchDir dir;
    constexpr int kThreads = 12;
    std::string args = "parallel " + std::to_string(kThreads) + " missing";
    HostRun run = RunHost(dir, "error", args);
    EXPECT_EQ(run.result, "done");
    ASSERT_EQ(run.lines.size(), 2u * kThreads);
    std::vector<std::string> expected, seen = run.lines;
    for (int i = 0; i < kThreads; ++i)
        for (const char* ext : {".mp4", ".gif"})
            expected.push_back("halvix: 'missing/" + std::to_string(i) + ext +
                               "': the file could not be created: No such file or directory");
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);

    // The same into a folder that exists: nothing to report.
    run = RunHost(dir, "error", "parallel " + std::to_string(kThreads) + " .");
    EXPECT_EQ(run.result, "done");
    EXPECT_TRUE(run.lines.empty()) << run.lines[0];
}

// Address space short of what the encoder needs: the encoders do not start,
// for want of memory. (Sanitizers reserve far more address space than any
// limit that leaves this short.)
TEST(FailureReport, OutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers cannot run under an address-space limit";
#endif
    if (RunCommand("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "no prlimit";
    ScratchDir dir;
    const HostRun run = RunHost(dir, "error", "hevc big.mp4 1920 1080 30 3", "prlimit --as=419430400");
    EXPECT_EQ(run.result, "null");
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], "halvix: 'big.mp4': the encoders could not be started: out of memory");
}

}  // namespace
}  // namespace hx::test
