// The demo of the README's quick start records three files that players open.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decoders.h"
#include "probe.h"
#include "test_files.h"

namespace hx::test {
namespace {

TEST(Demo, RecordsTwoMp4sAndAGifAndPrintsTheirPaths) {
    ScratchDir dir;
    std::string out;
    // The single quotes keep a scratch path with spaces in it one argument for the shell.
    ASSERT_EQ(RunCommand(std::string(HALVIX_DEMO_PROGRAM) + " '" + dir.path() + "'", &out), 0);
    std::vector<std::string> printed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    const std::vector<std::string> expected = {dir.File("demo-h264.mp4"), dir.File("demo-hevc.mp4"),
                                               dir.File("demo.gif")};
    // Compares number and order too, so an extra line of output fails as well as a missing path.
    // It stops the test, as the probes below open these very paths.
    ASSERT_EQ(printed, expected);

    struct Video {
        std::string path, codec, width, height, frames;
        bool audio;
    };
    // The GIF has half the videos' frames, 45 against 90, and no audio stream.
    const Video videos[] = {
        {expected[0], "h264", "1280", "720", "90", true},
        {expected[1], "hevc", "1280", "720", "90", true},
        {expected[2], "gif", "480", "270", "45", false},
    };
    for (const Video& v : videos) {
        SCOPED_TRACE(v.path);
        auto video = StreamInfo(v.path, "v:0");
        EXPECT_EQ(video["codec_name"], v.codec);
        EXPECT_EQ(video["width"], v.width);
        EXPECT_EQ(video["height"], v.height);
        EXPECT_EQ(video["nb_read_frames"], v.frames);
        auto audio = StreamInfo(v.path, "a:0");
        if (v.audio) {
            EXPECT_EQ(audio["codec_name"], "aac");
            EXPECT_EQ(audio["sample_rate"], "48000");
            EXPECT_EQ(audio["channels"], "2");
            // AAC comes in frames of 1024 samples, and 3 s at 48000 Hz is 144000 samples or 140.6
            // frames, so the length need not be exactly 3.
            EXPECT_NEAR(std::stod(audio["duration"]), 3.0, 0.05);
        } else {
            EXPECT_TRUE(audio.empty());
        }
    }
}

// Options are options, not folder names.
TEST(Demo, HelpIsPrintedAndUnknownOptionsRefused) {
    ScratchDir dir;
    const std::string demo = std::string(HALVIX_DEMO_PROGRAM);
    std::string out;
    // Runs inside the scratch folder, so that anything recorded into the current directory by
    // mistake turns up in the listing at the end.
    ASSERT_EQ(RunCommand("cd '" + dir.path() + "' && " + demo + " --help 2>&1", &out), 0);
    // rfind from position 0 can match only at the very start, which makes this a prefix test: more
    // text may follow.
    EXPECT_EQ(out.rfind("usage: halvix-demo [FOLDER]\n", 0), 0u) << out;
    out.clear();
    EXPECT_EQ(RunCommand("cd '" + dir.path() + "' && " + demo + " -x 2>&1", &out), 2);
    EXPECT_EQ(out.rfind("halvix-demo: unknown option '-x'\n", 0), 0u) << out;
    out.clear();
    EXPECT_EQ(RunCommand("cd '" + dir.path() + "' && " + demo + " a b 2>&1", &out), 2);
    // Nothing recorded, under no name.
    out.clear();
    // With -A the listing takes in dot files but leaves out "." and "..", so an empty folder
    // prints nothing.
    RunCommand("ls -A '" + dir.path() + "'", &out);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace hx::test
