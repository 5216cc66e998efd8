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

// POSIX leaves this declaration to the program. Both spawn helpers pass it on, so the recorder
// runs with the test's own environment.
extern char** environ;

namespace hx::test {
namespace {

// The fatal check on the line count returns from this function only, which keeps lines[0] valid
// below; the calling test carries on. what labels the messages with the case at fault.
void ExpectOneErrorLine(const CliResult& r, const std::string& mentions, const std::string& what) {
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << what << " wrote:\n" << r.err;
    EXPECT_EQ(lines[0].rfind("halvix-record: ", 0), 0u) << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(mentions), std::string::npos) << what << ": " << lines[0];
}

// One bad invocation and the response it must get. With closing null, standard error must hold the
// error line alone; with closing set, the error line comes first and the closing line second.
struct FailureCase {
    const char* name;
    const char* args;
    const char* feed;  // shell command for standard input, may be empty
    int status;
    const char* mentions;
    const char* closing = nullptr;  // the closing line after it, when a file was written
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages with it,
// instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecordFailure : public ::testing::TestWithParam<FailureCase> {};

// Every case gets the same fresh folder: a subfolder, a FIFO, a ragged audio file and a file that
// must survive. The relative names in args resolve there because RunRecorder changes into the
// folder first.
TEST_P(RecordFailure, SaysWhatWentWrongOnOneLine) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    RunCommand("mkdir " + Quoted(dir.File("folder")));
    RunCommand("mkfifo " + Quoted(dir.File("pipe.bin")));
    RunCommand("head -c 1603 /dev/zero > " + Quoted(dir.File("ragged.f32")));  // 200 stereo frames and 3 bytes
    RunCommand("printf keep > " + Quoted(dir.File("existing.gif")));
    const CliResult r = RunRecorder(dir, c.args, c.feed);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.closing) {
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // The first line is wrapped in a result of its own, so the one-line check also serves the
        // cases that write two lines.
        ExpectOneErrorLine(CliResult{r.status, r.out, lines[0] + "\n"}, c.mentions, c.args);
        ExpectClosingLine(lines[1], c.closing);
    } else {
        ExpectOneErrorLine(r, c.mentions, c.args);
    }
    // Messages belong on standard error; standard output can itself be the recording's
    // destination, so not a byte may stray into it.
    EXPECT_EQ(r.out, "");
    // No failed run touches a file it was not allowed to replace.
    EXPECT_EQ(ReadFile(dir.File("existing.gif")), "keep") << c.args;
}

// Four frames of 64 * 48 * 4 = 12288 bytes, 49152 in all. Being an array with static storage, it
// can be pointed at by the const char* feed of the cases below. Tests that count four frames or
// compare byte totals depend on these numbers.
const char kFrames[] = "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 4 -f rawvideo -pix_fmt rgba -";

// Status 2 goes with a command line that is refused as such, status 1 with trouble over an input
// or output. In AudioEndsMidSample the 1603 bytes are 200 stereo float frames of 8 bytes and 3
// bytes over, so 5 are missing; the four pictures are still written and last 4 / 30 = 0.13 s. The
// last argument makes each name part of the test's name, so names must be unique and made of
// letters and digits.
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
                    "ends partway through a sample frame (5 bytes missing)", "wrote 'out.mp4': 4 frames of 64x48, 0.13 s"},
        FailureCase{"EmptyInput", "--size 64x48 - out.gif", "true", 1, "no frames in standard input"},
        FailureCase{"MissingFolderMp4", "--size 64x48 - /nonexistent-folder/out.mp4", kFrames, 1,
                    "cannot write '/nonexistent-folder/out.mp4': folder '/nonexistent-folder': "
                    "No such file or directory"},
        FailureCase{"MissingFolderHevc", "--size 64x48 --format hevc - /nonexistent-folder/out.mp4", kFrames, 1,
                    "No such file or directory"},
        FailureCase{"MissingFolderGif", "--size 64x48 - /nonexistent-folder/out.gif", kFrames, 1,
                    "cannot write '/nonexistent-folder/out.gif': folder '/nonexistent-folder': "
                    "No such file or directory"},
        FailureCase{"FolderPartIsAFile", "--size 64x48 - ragged.f32/out.gif", kFrames, 1, "Not a directory"},
        FailureCase{"OutputIsAFolder", "--size 64x48 --format gif - folder", kFrames, 1,
                    "cannot write 'folder': it is a folder"},
        FailureCase{"ExistingOutput", "--size 64x48 - existing.gif", kFrames, 1,
                    "'existing.gif' already exists; give -y to replace it"},
        FailureCase{"ExistingOutputWithN", "-n --size 64x48 - existing.gif", kFrames, 1, "give -y"},
        FailureCase{"ExistingOutputUnderAnotherFormat", "--format mp4 --size 64x48 - existing.gif", kFrames, 1,
                    "give -y"},
        FailureCase{"Mp4IntoAPipeWithoutMp4Name", "--size 64x48 --format mp4 - pipe.bin", kFrames, 1,
                    "its name must end in .mp4, .m4v or .mov"},
        FailureCase{"TooWideForMp4", "--size 9000x48 - out.mp4", kFrames, 2, "at most 8192 pixels a side"},
        FailureCase{"TooWideForGifEvenWithY", "-y --size 70000x48 - existing.gif", kFrames, 2, "--size"},
        FailureCase{"YAndN", "-y -n --size 64x48 - existing.gif", kFrames, 2, "-y and -n"},
        FailureCase{"UnknownAudioFormat", "--size 64x48 --audio ragged.f32 --audio-format u8 - out.mp4", kFrames, 2,
                    "--audio-format wants f32le or s16le"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The three runs stop at different points: a bad option value, an input that cannot be opened, and
// an audio file that cannot be opened although frames are waiting. None may have created its
// output by then.
TEST(RecordFailure, OptionErrorsLeaveNoFileBehind) {
    ScratchDir dir;
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 --fps 0 - out.gif", kFrames).status, 2);
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 absent.rgba out.gif").status, 1);
    EXPECT_EQ(RunRecorder(dir, "--size 64x48 --audio absent.f32 - out.mp4", kFrames).status, 1);
    EXPECT_FALSE(FileExists(dir.File("out.gif")));
    EXPECT_FALSE(FileExists(dir.File("out.mp4")));
}

TEST(RecordTruncatedInput, KeepsTheCompleteFramesAndSaysHowMuchIsMissing) {
    // Both formats are run because the frames that did arrive must be kept whichever encoder is at
    // work.
    for (const char* output : {"out.gif", "out.mp4"}) {
        ScratchDir dir;
        // Four frames of 64x48 and 1000 bytes of a fifth (12288 bytes each).
        const CliResult r =
            RunRecorder(dir, std::string("--size 64x48 - ") + output, std::string(kFrames) + "; head -c 1000 /dev/zero");
        EXPECT_EQ(r.status, 1) << output;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // The fifth frame got 1000 of its 64 * 48 * 4 = 12288 bytes, which leaves 11288 missing.
        // Frames are counted from 1 in the message.
        EXPECT_EQ(lines[0], "halvix-record: input ends partway through frame 5 (11288 of 12288 bytes missing)");
        ExpectClosingLine(lines[1], std::string("wrote '") + output + "': 4 frames of 64x48, 0.13 s");
        // Counting what the file holds shows that the partial frame was dropped and not padded out
        // to a fifth.
        EXPECT_EQ(FramesRecorded(dir.File(output)), 4u) << output;
    }
}

// A failure only the library sees, while writing: its own line gives the
// system's reason, the program's line what became of OUTPUT.
TEST(RecordWriteFailure, DiskFullIsReportedWithTheSystemsReason) {
    // Every write to /dev/full fails with ENOSPC, so the disk-full path is reached without filling
    // a disk.
    struct Case {
        const char* args;
        const char* output;
    } cases[] = {{"--size 64x48 --format gif - /dev/full", "/dev/full"},
                 {"--size 64x48 - full.mp4", "full.mp4"}};  // a link to /dev/full, named as MP4
    for (const Case& c : cases) {
        ScratchDir dir;
        // The second case reaches the device through this link because its format is taken from
        // the name, and /dev/full has no extension.
        RunCommand("ln -s /dev/full " + Quoted(dir.File("full.mp4")));
        const CliResult r = RunRecorder(dir, c.args, kFrames);
        EXPECT_EQ(r.status, 1) << c.args;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // Written as it records, or only at the finish when the frames are few.
        EXPECT_EQ(lines[0].rfind(std::string("halvix: '") + c.output + "': ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(": No space left on device"), std::string::npos) << lines[0];
        // This takes the place of the "wrote" line: with exactly two lines allowed, the program
        // cannot also claim to have written the file.
        EXPECT_EQ(lines[1], std::string("halvix-record: could not write '") + c.output + "'");
    }
}

// Runs the recorder as a child with no shell in between, so it can be sent
// a signal; standard output and error go to files in dir.
pid_t Spawn(const ScratchDir& dir, const std::vector<std::string>& args) {
    // All the strings must be in place before their pointers are taken, since a growing vector
    // moves them and would leave argv dangling. words also has to outlive the spawn call.
    std::vector<std::string> words{HALVIX_RECORD_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 and 2 are redirected; descriptor 1 is left alone, so the child shares the
    // test's standard output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // Callers must check for a pid above 0 before they signal it: kill with -1 would go to every
    // process the test may signal.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to limit for the child; its exit status, or -1.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child still runs, so the loop can keep an eye on the
        // deadline. A child ended by a signal has no exit status and gives -1, which separates it
        // from one that caught the signal and exited by itself.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Out of time: the child is killed and then waited for without a limit, so that neither a
    // running recorder nor a zombie outlives the test. The result is -1, as for a child killed by
    // a signal.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The file decodes from start to end without a single complaint.
void ExpectDecodesCleanly(const std::string& path) {
    std::string complaints;
    // The null muxer makes ffmpeg decode everything and write no file. At this log level a sound
    // file prints nothing, so any captured text is a complaint, even when the exit status is 0.
    const int status = RunCommand("ffmpeg -v error -i " + Quoted(path) + " -f null - 2>&1", &complaints);
    EXPECT_EQ(status, 0) << path;
    EXPECT_EQ(complaints, "") << path;
}

// status follows the shell's convention of 128 plus the signal number: 130 for SIGINT (2), 143 for
// SIGTERM (15), 129 for SIGHUP (1). The program has to return it from a normal exit, because
// WaitExit gives -1 for a child the signal killed.
struct StopCase {
    const char* name;
    int signal;
    const char* signalName;
    int status;
    const char* output;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RecordInterrupt : public ::testing::TestWithParam<StopCase> {};

TEST_P(RecordInterrupt, StopsTakingFramesCompletesTheFileAndSaysSo) {
    const StopCase& c = GetParam();
    ScratchDir dir;
    const std::string output = dir.File(c.output);
    // The frame count is far beyond what half a second should produce, so the signal lands in the
    // middle of the recording; the upper bound on frames below checks that it did.
    const pid_t pid = Spawn(dir, {"--demo", "--frames", "1000000", "--size", "64x48", output});
    ASSERT_GT(pid, 0);
    // The child needs this time to start up and record something: a signal that came too early
    // would leave no frame to count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, c.signal);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), c.status) << ReadFile(dir.File("stderr.txt"));
    const std::vector<std::string> lines = Lines(ReadFile(dir.File("stderr.txt")));
    ASSERT_EQ(lines.size(), 2u) << ReadFile(dir.File("stderr.txt"));
    EXPECT_EQ(lines[0].rfind(std::string("halvix-record: stopped by ") + c.signalName + " after ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("'" + output + "' is complete"), std::string::npos) << lines[0];
    // Pictures are counted here for GIF too, not its length as in FramesRecorded. The count
    // therefore equals the reported one only while no demo frame repeats the one before it.
    const size_t frames = VideoFrames(output).size();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 1000000u);
    // The words on both sides pin the whole number, so a report of 112 or 120 frames cannot match
    // a file of 12.
    EXPECT_NE(lines[0].find("after " + std::to_string(frames) + " frames"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("halvix-record: wrote '" + output + "': " + std::to_string(frames) + " frames of 64x48, ",
                             0),
              0u)
        << lines[1];
    ExpectDecodesCleanly(output);
}

INSTANTIATE_TEST_SUITE_P(Signals, RecordInterrupt,
                         ::testing::Values(StopCase{"CtrlCMp4", SIGINT, "SIGINT", 130, "out.mp4"},
                                           StopCase{"CtrlCGif", SIGINT, "SIGINT", 130, "out.gif"},
                                           StopCase{"TermMp4", SIGTERM, "SIGTERM", 143, "out.mp4"},
                                           StopCase{"TermGif", SIGTERM, "SIGTERM", 143, "out.gif"},
                                           StopCase{"HangUpMp4", SIGHUP, "SIGHUP", 129, "out.mp4"},
                                           StopCase{"HangUpGif", SIGHUP, "SIGHUP", 129, "out.gif"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Runs the recorder with standard input the read end of a pipe the test
// holds; *feed is its write end.
pid_t SpawnOnPipe(const ScratchDir& dir, const std::vector<std::string>& args, int* feed) {
    // fds[0] is the read end and becomes the child's standard input; fds[1] is the write end and
    // stays with the test.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<std::string> words{HALVIX_RECORD_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // If the child kept a copy of the write end, its own input would still have a writer, and it
    // would not see end of file after the test closed feed.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // O_TRUNC matters when several runs share one folder, as in AnswerBeforeAnyInputArrives: each
    // run's messages replace those of the run before.
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The test gives up its copy of the read end, so once the child is gone the pipe has no reader
    // and a late write breaks instead of waiting for room.
    close(fds[0]);
    *feed = fds[1];
    // The caller owns *feed and has to close it. It is set even when the spawn failed, but left
    // untouched when no pipe could be made.
    return pid;
}

// A live pipe that has sent a few frames and then waits: the signal ends
// the read, and the frames that came are the file.
TEST(RecordInterrupt, SignalEndsAWaitOnAPipe) {
    for (const char* output : {"live.mp4", "live.gif"}) {
        ScratchDir dir;
        int feed = -1;
        const pid_t pid = SpawnOnPipe(dir, {"--size", "64x48", "-", dir.File(output)}, &feed);
        ASSERT_GT(pid, 0);
        std::string frames;
        RunCommand(std::string(kFrames), &frames);  // four frames
        // A short count here means ffmpeg failed, and the checks below would then blame the
        // recorder for it.
        ASSERT_EQ(frames.size(), 4u * 64 * 48 * 4);
        ASSERT_EQ(write(feed, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
        // With the 49152 bytes before it this makes 50152, which fits Linux's default pipe
        // capacity of 65536, so neither write waits for the recorder to start reading.
        ASSERT_EQ(write(feed, frames.data(), 1000), 1000);  // and part of a fifth
        // Time for the recorder to take the four frames and block on the rest of the fifth, which
        // is the wait the signal has to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 143) << ReadFile(dir.File("stderr.txt"));
        // The write end stays open until the child has exited. Closed earlier, it would end the
        // input, and the read could finish without the signal.
        close(feed);
        EXPECT_EQ(FramesRecorded(dir.File(output)), 4u) << output;
        ExpectDecodesCleanly(dir.File(output));
        EXPECT_NE(ReadFile(dir.File("stderr.txt")).find("stopped by SIGTERM after 4 frames"), std::string::npos)
            << ReadFile(dir.File("stderr.txt"));
    }
}

// What is in dir besides the test's own stderr.txt.
std::vector<std::string> Entries(const ScratchDir& dir) {
    // -A lists dot files as well, so a hidden temporary file would show up. ls sorts by name, so
    // two listings can be compared as they are.
    std::string listing;
    RunCommand("ls -A " + Quoted(dir.path()) + " | grep -v '^stderr.txt$'", &listing);
    return Lines(listing);
}

// A file that takes OUTPUT's place only when complete has no name while it
// is written: a killed run leaves the folder as it was, with no temporary
// file in it, while recording or after.
TEST(RecordReplace, AKilledRunLeavesTheFolderAsItWas) {
    // Two cases replace an existing file. The third creates a new one under a name that does not
    // tell its format, and there the folder must stay empty throughout.
    struct Case {
        const char* output;
        std::vector<std::string> options;
        bool existing;
    } cases[] = {{"clip.mp4", {"-y"}, true},
                 {"clip.gif", {"-y"}, true},
                 {"clip.bin", {"--format", "mp4"}, false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string path = dir.File(c.output);
        if (c.existing) {
            ASSERT_EQ(RunCommand("printf old > " + Quoted(path)), 0);
        }
        // Taken before the child starts, so whatever the recorder adds to the folder shows as a
        // difference.
        const std::vector<std::string> before = Entries(dir);
        int feed = -1;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--size", "64x48", "-", path});
        const pid_t pid = SpawnOnPipe(dir, args, &feed);
        ASSERT_GT(pid, 0);
        std::string frames;
        RunCommand(std::string(kFrames), &frames);
        ASSERT_EQ(write(feed, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
        // The frames are in and the pipe is still open, so after this pause the recorder should be
        // in the middle of its recording when the folder is listed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(Entries(dir), before) << c.output << ": while recording";
        // SIGKILL cannot be caught, so no cleanup code gets to run: the folder can only be
        // unchanged if nothing was put there in the first place.
        kill(pid, SIGKILL);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), -1);
        close(feed);
        EXPECT_EQ(Entries(dir), before) << c.output << ": after SIGKILL";
        if (c.existing) {
            // An equal listing proves only that the name is still there; this shows that the old
            // contents are too.
            EXPECT_EQ(ReadFile(path), "old") << c.output;
        }
    }
}

// Opening a FIFO waits for a writer; a stop meanwhile leaves nothing behind.
TEST(RecordInterrupt, SignalWhileWaitingForTheInputToOpen) {
    for (const char* output : {"out.mp4", "out.gif"}) {
        ScratchDir dir;
        ASSERT_EQ(RunCommand("mkfifo " + Quoted(dir.File("in.rgba"))), 0);
        const pid_t pid = Spawn(dir, {"--size", "64x48", dir.File("in.rgba"), dir.File(output)});
        ASSERT_GT(pid, 0);
        // Time for the child to reach the blocking open. No process opens the FIFO for writing, so
        // it would wait there until signalled.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), 143) << ReadFile(dir.File("stderr.txt"));
        // The full text is compared, so a closing line or a second message would fail the test as
        // well.
        EXPECT_EQ(ReadFile(dir.File("stderr.txt")),
                  "halvix-record: stopped by SIGTERM before the input opened; nothing was recorded\n");
        EXPECT_FALSE(FileExists(dir.File(output))) << output;
    }
}

// What can be known about OUTPUT is known before any input is read: with a
// pipe that never sends a byte, the program still answers at once.
TEST(RecordOutputChecks, AnswerBeforeAnyInputArrives) {
    // One folder serves all the cases, since each of them has to be refused without changing
    // anything in it.
    ScratchDir dir;
    RunCommand("printf keep > " + Quoted(dir.File("existing.gif")));
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--size", "64x48", "-", dir.File("missing/out.mp4")}, "No such file or directory"},
        {{"--size", "64x48", "-", dir.File("existing.gif")}, "already exists; give -y"},
        {{"--size", "64x48", "--format", "hevc", "-", dir.path()}, "it is a folder"},
    };
    for (const Case& c : cases) {
        // Nothing is written to feed, and it is not closed until the child has exited. A recorder
        // that read its input before checking OUTPUT would hang and come back from WaitExit as -1.
        int feed = -1;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = SpawnOnPipe(dir, c.args, &feed);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, std::chrono::seconds(20)), 1) << c.mentions;
        // Tighter than the 20 s allowed above: a program that answers, but only after a long wait,
        // fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.mentions;
        close(feed);
        EXPECT_NE(ReadFile(dir.File("stderr.txt")).find(c.mentions), std::string::npos)
            << ReadFile(dir.File("stderr.txt"));
    }
    EXPECT_EQ(ReadFile(dir.File("existing.gif")), "keep");
}

// Root is not stopped by permissions: the program runs as nobody then.
TEST(RecordOutputChecks, ReadOnlyFolderIsRefusedUpFront) {
    ScratchDir dir;
    std::string prefix;
    // Without setpriv a root run would write into the locked folder regardless, so the test is
    // skipped and not failed.
    if (geteuid() == 0) {
        if (RunCommand("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The scratch folder may be closed to other users, and uid 65534 must be able to pass
        // through it to reach "locked".
        RunCommand("chmod 755 " + Quoted(dir.path()));
    }
    // Mode 555 still allows listing and entering the folder, so the one thing refused is creating
    // a file in it.
    ASSERT_EQ(RunCommand("mkdir -m 555 " + Quoted(dir.File("locked"))), 0);
    for (const char* output : {"locked/out.mp4", "locked/out.gif"}) {
        std::string err;
        // /dev/zero supplies frames without end. A recorder that began recording would not finish
        // by itself, so an answer means the folder was checked first. Both output streams are
        // captured, and the comparison below allows nothing besides the one message.
        const int status = RunCommand("cd " + Quoted(dir.path()) + " && " + prefix + Quoted(HALVIX_RECORD_PATH) +
                                          " --size 64x48 - " + output + " </dev/zero 2>&1",
                                      &err);
        EXPECT_EQ(status, 1) << output;
        EXPECT_EQ(err, "halvix-record: cannot write into folder 'locked': Permission denied\n") << output;
    }
}

// The progress line appears only on a terminal; `script` gives the recorder one.
TEST(RecordProgress, ShowsOnATerminalUnlessQuiet) {
    if (RunCommand("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchDir dir;
    // The command passes through two shells: the inner quoting is for the one script starts, the
    // outer for the one that runs script. The recorder's standard output and error both go to the
    // terminal, so the result holds the two mixed together.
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
    // The closing line speaks of frames too, so --quiet has to silence that as well as the
    // progress.
    EXPECT_EQ(quiet.find("frames"), std::string::npos) << quiet;
    // Quiet or not, the recording itself must still be made.
    EXPECT_TRUE(FileExists(dir.File("a.gif")));
    EXPECT_TRUE(FileExists(dir.File("b.gif")));
}

// The "-" names standard output here, which script has made a terminal.
TEST(RecordProgress, RefusesToWriteAGifToATerminal) {
    if (RunCommand("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    std::string seen;
    const int status =
        RunCommand("script -qec " + Quoted(Quoted(HALVIX_RECORD_PATH) + " --demo --size 8x8 -") + " /dev/null", &seen);
    // script's -e option hands on the recorder's exit status; without it script would report its
    // own.
    EXPECT_EQ(status, 2);
    EXPECT_NE(seen.find("halvix-record: standard output is a terminal; redirect it (> out.gif) or name an output file"),
              std::string::npos)
        << seen;
    // GIF89a is the signature a GIF begins with, so its absence shows that no part of the picture
    // reached the terminal before the refusal.
    EXPECT_EQ(seen.find("GIF89a"), std::string::npos);
}

// script gives the command a terminal for standard input as well, so a "-" input would mean
// waiting for raw frames from a keyboard.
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
    // The refusal has to come before the output is created, so no empty GIF may remain.
    EXPECT_FALSE(FileExists(dir.File("a.gif")));
}

}  // namespace
}  // namespace hx::test
