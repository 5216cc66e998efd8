// Names as a host gives them: on Linux a path is bytes, text or not, so the
// file is created under exactly those bytes and the callback gives them
// back; and a failure for such a name is reported on one line, with what a
// terminal would act on escaped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decoders.h"
#include "halvix.h"
#include "recording_waiter.h"
#include "test_files.h"

extern char** environ;

namespace hx::test {
namespace {

struct HostName {
    const char* what;
    std::string name;   // the bytes of the file name, without the extension
    std::string shown;  // how a report shows them
};

void PrintTo(const HostName& n, std::ostream* os) { *os << n.what; }

const HostName kNames[] = {
    {"Utf8Text", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
    {"Latin1", "caf\xe9", "caf\\xe9"},
    {"LoneContinuationByte", "lone\x80", "lone\\x80"},
    {"OverlongSlash", "over\xc0\xaf", "over\\xc0\\xaf"},
    {"Newline", "nl\nhalvix: forged", "nl\\x0ahalvix: forged"},
    {"EscColour", "esc\x1b[31mred", "esc\\x1b[31mred"},
    {"OscTitle", "osc\x1b]0;title\x07", "osc\\x1b]0;title\\x07"},
    {"CarriageReturn", "cr\rback", "cr\\x0dback"},
    {"RightToLeftOverride", "rlo\xe2\x80\xaegpj", "rlo\\u202egpj"},
    {"C1NextLine", "nel\xc2\x85", "nel\\u0085"},
    {"Backslash", "back\\slash\\x41", "back\\slash\\\\x41"},
};

class HostNames : public ::testing::TestWithParam<HostName> {};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

RecorderHandle Create(const std::string& kind, const std::string& path, RecordingWaiter* waiter) {
    if (kind == "gif") return HXCreateGIFRecorder(64, 48, 0.04f, path.c_str(), RecordingWaiter::Callback, waiter);
    return HXCreateMP4Recorder(64, 48, 25.0f, 0, 0, 48000, 2, path.c_str(), RecordingWaiter::Callback, waiter);
}

TEST_P(HostNames, RecordsUnderExactlyTheHostsBytes) {
    const HostName& n = GetParam();
    for (const std::string kind : {"mp4", "gif"}) {
        ScratchDir dir;
        const std::string path = dir.File(n.name + "." + kind);
        RecordingWaiter waiter;
        RecorderHandle r = Create(kind, path, &waiter);
        ASSERT_NE(r, nullptr) << kind;
        std::vector<uint8_t> pixels(64 * 48 * 4, 0x60);
        std::vector<float> sound(2 * 1920, 0.0f);
        for (int i = 0; i < 5; ++i) {
            pixels[0] = static_cast<uint8_t>(i);  // each different: a GIF shows a repeated picture by lengthening the frame before
            HXCommitFrame(r, pixels.data(), i * 40000000LL);
            HXCommitSamples(r, sound.data(), static_cast<int>(sound.size()), i * 40000000LL);
        }
        HXFinishWriting(r);
        ASSERT_TRUE(waiter.WaitFor(1)) << kind;
        const Completion done = waiter.completions()[0];
        ASSERT_TRUE(done.hadPath) << kind << ": the recording reported NULL";
        EXPECT_EQ(done.path, path) << kind << ": the callback gives the host's bytes back";
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{n.name + "." + kind})
            << kind << ": one file, under the host's bytes";

        // The decoders read it under a plain name of the same file.
        const std::string plain = dir.File("plain." + kind);
        ASSERT_EQ(link(path.c_str(), plain.c_str()), 0) << kind << ": " << std::strerror(errno);
        if (kind == "gif") {
            EXPECT_EQ(DecodeGif(plain).frames.size(), 5u);
        } else {
            std::vector<uint8_t> rgb;
            int frames = 0;
            EXPECT_TRUE(DecodeToRgb(plain, &rgb, &frames, 64, 48));
            EXPECT_EQ(frames, 5);
        }
    }
}

// A path is cut after 1023 characters at creation, and a byte that is not
// text counts as one: 1500 bytes of which the file name's are all \xff give
// the file and the callback the first 1023.
TEST(HostNamesAtTheLimit, BytesThatAreNotTextCountOneEach) {
    ScratchDir dir;
    std::string folder = dir.path();
    while (folder.size() < 700) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = folder + "/" + std::string(1500 - folder.size() - 1, '\xff');
    const std::string cut = path.substr(0, 1023);
    ASSERT_LT(cut.size() - folder.size(), 255u);  // still a valid file name
    RecordingWaiter waiter;
    RecorderHandle r = Create("gif", path, &waiter);
    std::vector<uint8_t> pixels(64 * 48 * 4, 0x60);
    HXCommitFrame(r, pixels.data(), 0);
    HXFinishWriting(r);
    ASSERT_TRUE(waiter.WaitFor(1));
    ASSERT_TRUE(waiter.completions()[0].hadPath);
    EXPECT_EQ(waiter.completions()[0].path, cut);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{cut.substr(folder.size() + 1)});
    EXPECT_EQ(DecodeGif(cut).frames.size(), 1u);
}

// Runs the reporting host with HALVIX_LOG=error and returns what it wrote to
// standard error. Spawned without a shell, so the name reaches it as bytes.
std::string ReportedBy(const std::vector<std::string>& arguments, const std::string& errorFile) {
    std::vector<std::string> environment{"HALVIX_LOG=error"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HALVIX_LOG=", 11) != 0) environment.push_back(*e);
    std::vector<char*> envp, argv{const_cast<char*>(HALVIX_REPORTING_HOST)};
    for (std::string& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, HALVIX_REPORTING_HOST, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "(could not start the host: " + std::string(std::strerror(spawned)) + ")";
    int status = 0;
    waitpid(pid, &status, 0);
    return ReadFile(errorFile);
}

TEST_P(HostNames, FailureIsOneLineWithTheNameEscaped) {
    const HostName& n = GetParam();
    ScratchDir dir;
    for (const char* kind : {"mp4", "gif"}) {
        const std::string path = dir.File("missing/" + n.name + "." + kind);
        const std::string reported = ReportedBy({kind, path, "64", "48", "25", "3"}, dir.File("stderr.txt"));
        const std::vector<std::string> lines = Lines(reported);
        ASSERT_EQ(lines.size(), 1u) << kind << " reported:\n" << reported;
        const std::string expected = "halvix: '" + dir.File("missing/" + n.shown + "." + kind) + "': ";
        EXPECT_EQ(lines[0].substr(0, expected.size()), expected) << kind;
        EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
        for (const char c : lines[0])
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << kind << ": a control in " << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<HostName>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace hx::test
