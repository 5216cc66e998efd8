// What halvix-record does when something is wrong: one line on standard
// error, a non-zero status, and whatever could be recorded still recorded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "decoders.h"
#include "test_files.h"

extern char** environ;

namespace hx::test {
namespace {

void ExpectOneErrorLine(const CliResult& r, const std::string& mentions, const std::string& what) {
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << what << " wrote:\n" << r.err;
    EXPECT_EQ(lines[0].rfind("halvix-record: ", 0), 0u) << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(mentions), std::string::npos) << what << ": " << lines[0];
}

struct FailureCase {
    const char* name;
    const char* args;
    const char* feed;  // shell command for standard input, may be empty
    int status;
    const char* mentions;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecordFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecordFailure, SaysWhatWentWrongOnOneLine) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    RunCommand("mkdir " + Quoted(dir.File("folder")));
    RunCommand("head -c 1603 /dev/zero > " + Quoted(dir.File("ragged.f32")));  // 200 stereo frames and 3 bytes
    const CliResult r = RunRecorder(dir, c.args, c.feed);
    EXPECT_EQ(r.status, c.status) << c.args;
    ExpectOneErrorLine(r, c.mentions, c.args);
    EXPECT_EQ(r.out, "");
}

const char kFrames[] = "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 4 -f rawvideo -pix_fmt rgba -";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFailure,
    ::testing::Values(
        FailureCase{"UnknownOption", "--bogus --size 64x48 - out.gif", kFrames, 2, "unknown option '--bogus'"},
        FailureCase{"BadSize", "--size 64by48 - out.gif", kFrames, 2, "--size"},
        FailureCase{"NoOutput", "--size 64x48 -", kFrames, 2, "missing"},
        FailureCase{"UnknownExtension", "--size 64x48 - out.avi", kFrames, 2, "cannot tell the format"},
        FailureCase{"AudioIntoGif", "--size 64x48 --audio a.f32 - out.gif", kFrames, 2, "no audio"},
        FailureCase{"MissingInputFile", "--size 64x48 absent.rgba out.gif", "", 1,
                    "cannot open input 'absent.rgba': No such file or directory"},
        FailureCase{"InputIsAFolder", "--size 64x48 folder out.gif", "", 1, "cannot read 'folder'"},
        FailureCase{"MissingAudioFile", "--size 64x48 --audio absent.f32 - out.mp4", kFrames, 1,
                    "cannot open audio 'absent.f32'"},
        FailureCase{"AudioEndsMidSample", "--size 64x48 --audio ragged.f32 - out.mp4", kFrames, 1,
                    "ends partway through a sample frame (5 bytes missing)"},
        FailureCase{"EmptyInput", "--size 64x48 - out.gif", "true", 1, "no frames in standard input"},
        FailureCase{"UnwritableMp4", "--size 64x48 - /nonexistent-folder/out.mp4", kFrames, 1,
                    "could not write '/nonexistent-folder/out.mp4'"},
        FailureCase{"UnwritableHevc", "--size 64x48 --format hevc - /nonexistent-folder/out.mp4", kFrames, 1,
                    "could not write"},
        FailureCase{"UnwritableGif", "--size 64x48 - /nonexistent-folder/out.gif", kFrames, 1,
                    "could not write '/nonexistent-folder/out.gif'"},
        FailureCase{"OutputIsAFolder", "--size 64x48 --format gif - folder", kFrames, 1, "could not write 'folder'"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(RecordFailure, OptionErrorsLeaveNoFileBehind) {
    ScratchDir dir;
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 --fps 0 - out.gif", kFrames).status, 2);
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 absent.rgba out.gif").status, 1);
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 --audio absent.f32 - out.mp4", kFrames).status, 1);
    EXPECT_FALSE(FileExists(dir.File("out.gif")));
    EXPECT_FALSE(FileExists(dir.File("out.mp4")));
}

TEST(RecordTruncatedInput, KeepsTheCompleteFramesAndSaysHowMuchIsMissing) {
    for (const char* output : {"out.gif", "out.mp4"}) {
        ScratchDir dir;
        // Four frames of 64x48 and 1000 bytes of a fifth (12288 bytes each).
        const CliResult r =
            RunRecorder(dir, std::string("--size 64x48 - ") + output, std::string(kFrames) + "; head -c 1000 /dev/zero");
        EXPECT_EQ(r.status, 1) << output;
        ExpectOneErrorLine(r, "input ends partway through frame 5 (11288 of 12288 bytes missing)", output);
        EXPECT_EQ(VideoFrames(dir.File(output)).size(), 4u) << output;
    }
}

TEST(RecordTruncatedInput, AnUnwritableOutputStillGivesOneLine) {
    ScratchDir dir;
    const CliResult r = RunRecorder(dir, "--size 64x48 - /nonexistent-folder/out.mp4",
                                    std::string(kFrames) + "; head -c 10 /dev/zero");
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "12278 of 12288 bytes missing); could not write", "both");
}

// Runs the recorder as a child with no shell in between, so it can be sent
// a signal; standard output and error go to files in dir.
pid_t Spawn(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words{HALVIX_RECORD_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to limit for the child; its exit status, or -1.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(RecordInterrupt, CtrlCStopsTakingFramesAndCompletesTheFile) {
    for (const char* output : {"out.mp4", "out.gif"}) {
        ScratchDir dir;
        const pid_t pid = Spawn(dir, {"--demo", "--frames", "1000000", "--size", "64x48", dir.File(output)});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGINT);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << output << ": " << ReadFile(dir.File("stderr.txt"));
        const size_t frames = VideoFrames(dir.File(output)).size();
        EXPECT_GT(frames, 0u) << output;
        EXPECT_LT(frames, 1000000u) << output;
    }
}

// The progress line appears only on a terminal; `script` gives the recorder one.
TEST(RecordProgress, ShowsOnATerminalUnlessQuiet) {
    if (RunCommand("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchDir dir;
    auto onTerminal = [&](const std::string& args) {
        std::string seen;
        RunCommand("script -qec " + Quoted(Quoted(HALVIX_RECORD_PATH) + " " + args) + " /dev/null", &seen);
        return seen;
    };
    const std::string shown = onTerminal("--demo --frames 20 --size 64x48 " + Quoted(dir.File("a.gif")));
    EXPECT_NE(shown.find("frames 20"), std::string::npos) << shown;
    EXPECT_NE(shown.find("fps"), std::string::npos) << shown;
    EXPECT_NE(shown.find("elapsed"), std::string::npos) << shown;
    const std::string quiet = onTerminal("--quiet --demo --frames 20 --size 64x48 " + Quoted(dir.File("b.gif")));
    EXPECT_EQ(quiet.find("frames"), std::string::npos) << quiet;
    EXPECT_TRUE(FileExists(dir.File("a.gif")));
    EXPECT_TRUE(FileExists(dir.File("b.gif")));
}

TEST(RecordProgress, RefusesToReadFramesFromATerminal) {
    if (RunCommand("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchDir dir;
    std::string seen;
    const int status = RunCommand("script -qec " + Quoted(Quoted(HALVIX_RECORD_PATH) + " --size 8x8 - " +
                                                          Quoted(dir.File("a.gif"))) +
                                      " /dev/null",
                                  &seen);
    EXPECT_EQ(status, 2);
    EXPECT_NE(seen.find("halvix-record: standard input is a terminal"), std::string::npos) << seen;
    EXPECT_FALSE(FileExists(dir.File("a.gif")));
}

}  // namespace
}  // namespace hx::test
