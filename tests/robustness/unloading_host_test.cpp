// Hosts that unload the library right after a callback (a plugin host, an
// editor reloading its plugins), and C++ hosts whose callback throws, each
// run as a child process that loads the build's library with dlopen: the
// host must end well, every recording must call back with its path, and by
// each callback every thread of the recording but the one calling back
// must have ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace hx::robust {
namespace {

struct HostRun {
    int status = -1;
    int paths = 0;
    int nulls = 0;
    int cycles = -1;
    int lingering = -1;
    std::vector<std::string> reports;  // the library's lines on standard error
};

HostRun RunHost(const test::ScratchDir& dir, const std::string& arguments, const char* log) {
    std::string command = log ? std::string("HALVIX_LOG=") + log + " " : std::string("env -u HALVIX_LOG ");
    command += "timeout 120 '" HALVIX_UNLOADING_HOST "' '" HALVIX_LIBRARY "' " + arguments + " 2>'" +
               dir.File("stderr.txt") + "'";
    HostRun run;
    std::string out;
    run.status = test::RunCommand(command, &out);
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word == "path") ++run.paths;
        if (word == "null") ++run.nulls;
        if (word == "cycles") lines >> run.cycles;
        if (word == "lingering-threads") lines >> run.lingering;
    }
    // A sanitizer's run-time library may have its say there too.
    for (const std::string& line : test::Lines(test::ReadFile(dir.File("stderr.txt"))))
        if (line.rfind("halvix: ", 0) == 0) run.reports.push_back(line);
    return run;
}

struct UnloadCase {
    const char* name;
    const char* kind;
    int cycles;
    bool throwing;
};

void PrintTo(const UnloadCase& c, std::ostream* os) { *os << c.name; }

class HostUnloadingTheLibrary : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(HostUnloadingTheLibrary, EndsWellWithEveryRecordingCompleteAtItsCallback) {
    const UnloadCase& c = GetParam();
    test::ScratchDir dir;
    const std::string arguments = std::string(c.kind) + " '" + dir.path() + "' " + std::to_string(c.cycles) +
                                  " 96 64 8" + (c.throwing ? " throw" : "");
    const HostRun run = RunHost(dir, arguments, c.throwing ? "error" : nullptr);

    ASSERT_EQ(run.status, 0) << "the host did not end well (124: it hung); it said:\n"
                             << test::ReadFile(dir.File("stderr.txt"));
    EXPECT_EQ(run.cycles, c.cycles);
    EXPECT_EQ(run.paths, c.cycles);
    EXPECT_EQ(run.nulls, 0);
    EXPECT_EQ(run.lingering, 0) << "callbacks that ran while threads of their recording were still there";
    if (!c.throwing) {
        EXPECT_TRUE(run.reports.empty()) << run.reports[0];
        return;
    }
    // One line per callback that threw, naming its recording.
    ASSERT_EQ(run.reports.size(), static_cast<size_t>(c.cycles)) << test::ReadFile(dir.File("stderr.txt"));
    const std::string extension = std::string(c.kind) == "gif" ? ".gif" : ".mp4";
    for (size_t i = 0; i < run.reports.size(); ++i) {
        const std::string path = dir.path() + "/" + std::to_string(i % 4) + extension;
        EXPECT_EQ(run.reports[i], "halvix: '" + path + "': the callback threw an exception; it was dropped");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostUnloadingTheLibrary,
    ::testing::Values(UnloadCase{"Mp4WithSound", "mp4", 100, false}, UnloadCase{"HevcWithSound", "hevc", 100, false},
                      UnloadCase{"Gif", "gif", 100, false},
                      // The callback's exception is the host's own: caught
                      // where it leaves the callback, it neither ends the
                      // process nor keeps the recording (LeakSanitizer, in
                      // the sanitizer builds, finds nothing left).
                      UnloadCase{"Mp4CallbackThrows", "mp4", 3, true}, UnloadCase{"GifCallbackThrows", "gif", 3, true}),
    [](const ::testing::TestParamInfo<UnloadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hx::robust
