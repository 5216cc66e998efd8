// halvix-record's command line, read straight through the parser.
#include "record_options.h"

#include <gtest/gtest.h>

#include "halvix.h"

#include <sstream>
#include <string>
#include <vector>

namespace halvix_record {
namespace {

// Carries everything one parser call yields, so a test can check the verdict first and then the
// part that goes with it. The tests read options only after asserting kRun, and look into error to
// explain an unexpected refusal or to check an expected one.
struct Parsed {
    ParseOutcome outcome;
    RecordOptions options;
    std::string error;
};

// Splits the line at whitespace and puts the program name in front, as a real argv has it. There
// is no shell quoting, so a test cannot pass an argument containing a space; the single exception
// is the word '' which stands for an empty argument, something whitespace splitting could never
// produce.
Parsed Parse(const std::string& commandLine) {
    std::vector<std::string> words{"halvix-record"};
    std::istringstream in(commandLine);
    for (std::string w; in >> w;) words.push_back(w == "''" ? "" : w);
    std::vector<const char*> argv;
    // The pointers refer into the strings of words, so words must be complete before this loop: a
    // later push_back could reallocate it and leave them dangling.
    for (const std::string& w : words) argv.push_back(w.c_str());
    Parsed p;
    // The count includes the program name, and no null pointer follows the last argument, so the
    // parser has to stop at the count.
    p.outcome = ParseRecordOptions(static_cast<int>(argv.size()), argv.data(), &p.options, &p.error);
    return p;
}

TEST(RecordOptions, DefaultsForAPipedMp4) {
    const Parsed p = Parse("--size 1280x720 - out.mp4");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    const RecordOptions& o = p.options;
    EXPECT_EQ(o.input, "-");
    EXPECT_EQ(o.output, "out.mp4");
    EXPECT_EQ(o.format, OutputFormat::kH264);
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_DOUBLE_EQ(o.fps, 30);
    EXPECT_EQ(o.bitrate, 0);
    // Zero for bitrate and keyframe interval is what the parser leaves when the option is absent.
    EXPECT_EQ(o.keyframeInterval, 0);
    EXPECT_FALSE(o.bottomUp);
    EXPECT_FALSE(o.HasAudio());
    // -1 marks an absent --frames. It cannot be confused with a request for no frames, because
    // --frames 0 is refused.
    EXPECT_EQ(o.frameLimit, -1);
    // Four bytes a pixel, RGBA: 1280 * 720 * 4 = 3686400. The size_t operand makes the whole
    // product size_t arithmetic.
    EXPECT_EQ(o.FrameBytes(), size_t{1280} * 720 * 4);
}

// Mixes the spellings on purpose: a value may follow its option as the next word or after an
// equals sign, and the x in a size may be a capital.
TEST(RecordOptions, EveryValueReachesItsField) {
    const Parsed p = Parse("--size=64X48 --fps 24.5 --bitrate 2.5M --keyframe-interval=3 --audio a.f32 "
                           "--rate 44100 --channels 6 --bottom-up --frames 12 -q in.rgba out.m4v");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    const RecordOptions& o = p.options;
    EXPECT_EQ(o.width, 64);
    EXPECT_EQ(o.height, 48);
    EXPECT_DOUBLE_EQ(o.fps, 24.5);
    // The suffix M multiplies by a decimal million and accepts a fraction, so 2.5M is 2500000.
    EXPECT_EQ(o.bitrate, 2500000);
    EXPECT_EQ(o.keyframeInterval, 3);
    EXPECT_EQ(o.audioPath, "a.f32");
    EXPECT_EQ(o.sampleRate, 44100);
    EXPECT_EQ(o.channels, 6);
    EXPECT_TRUE(o.bottomUp);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.HasAudio());
    EXPECT_EQ(o.frameLimit, 12);
    EXPECT_EQ(o.input, "in.rgba");
}

TEST(RecordOptions, FormatFollowsTheExtensionUnlessNamed) {
    struct Case {
        const char* commandLine;
        OutputFormat format;
    } cases[] = {
        {"--size 8x8 - a.mp4", OutputFormat::kH264},
        {"--size 8x8 - a.M4V", OutputFormat::kH264},
        {"--size 8x8 - dir.v2/a.mov", OutputFormat::kH264},
        {"--size 8x8 - a.GIF", OutputFormat::kGIF},
        {"--size 8x8 --format hevc - a.mp4", OutputFormat::kHEVC},
        {"--size 8x8 --format gif - a.mp4", OutputFormat::kGIF},
        {"--size 8x8 --format mp4 - noextension", OutputFormat::kH264},
        {"--size 8x8 in.rgba -", OutputFormat::kGIF},  // standard output takes a GIF
        {"--size 8x8 --format gif in.rgba -", OutputFormat::kGIF},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.commandLine);
        // Stops at the first refused line, since the format of a failed parse says nothing.
        ASSERT_EQ(p.outcome, ParseOutcome::kRun) << c.commandLine << ": " << p.error;
        EXPECT_EQ(p.options.format, c.format) << c.commandLine;
    }
}

// Without --frame-duration the parser derives it from the rate: 1 / 25 = 0.04 seconds. A given
// duration wins and leaves the rate out of it.
TEST(RecordOptions, GifFrameDurationDefaultsToOneFrameAtTheFrameRate) {
    Parsed p = Parse("--size 8x8 --fps 25 - a.gif");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_DOUBLE_EQ(p.options.frameDuration, 0.04);
    p = Parse("--size 8x8 --fps 25 --frame-duration 0.5 - a.gif");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_DOUBLE_EQ(p.options.frameDuration, 0.5);
}

// With --demo the one file name is the output, and input stays empty. The tone depends on the
// output format: an MP4 has audio without any audio option, while a GIF drops it silently instead
// of failing.
TEST(RecordOptions, DemoNeedsOnlyAnOutputAndCarriesTheTone) {
    Parsed p = Parse("--demo out.mp4");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_TRUE(p.options.demo);
    EXPECT_TRUE(p.options.input.empty());
    EXPECT_EQ(p.options.width, 640);
    EXPECT_EQ(p.options.height, 360);
    EXPECT_EQ(p.options.frameLimit, 90);  // three seconds at 30 per second
    EXPECT_TRUE(p.options.HasAudio());

    p = Parse("--demo --frames 5 --size 32x16 --rate 22050 --channels 1 out.mp4");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    // An explicit --frames replaces the three-second default.
    EXPECT_EQ(p.options.frameLimit, 5);
    EXPECT_EQ(p.options.sampleRate, 22050);
    EXPECT_EQ(p.options.channels, 1);

    p = Parse("--demo out.gif");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_FALSE(p.options.HasAudio());
}

// Help beats version, and both beat errors, even one in an earlier argument. The parser therefore
// cannot simply return at the first bad value; it has to find out whether -h or --version follows.
TEST(RecordOptions, HelpAndVersionWinOverEverythingElse) {
    EXPECT_EQ(Parse("--help").outcome, ParseOutcome::kHelp);
    EXPECT_EQ(Parse("-h").outcome, ParseOutcome::kHelp);
    EXPECT_EQ(Parse("--size nonsense -h").outcome, ParseOutcome::kHelp);
    EXPECT_EQ(Parse("--version --help").outcome, ParseOutcome::kHelp);
    EXPECT_EQ(Parse("--version").outcome, ParseOutcome::kVersion);
    EXPECT_EQ(Parse("--size nonsense --version").outcome, ParseOutcome::kVersion);
    // After the double dash --version is the output name. It has no extension and no --format is
    // given, so the parse ends in an error instead of kVersion.
    EXPECT_EQ(Parse("--size 8x8 - -- --version").outcome, ParseOutcome::kError);  // a file named --version
}

// The header spells the version twice, as a string and as three numbers, and this fails if only
// one of them is changed.
TEST(RecordOptions, VersionIsTheHeaders) {
    EXPECT_EQ(RecordVersion(), std::string("halvix-record ") + HALVIX_VERSION_STRING + "\n");
    EXPECT_EQ(std::string(HALVIX_VERSION_STRING), std::to_string(HALVIX_VERSION_MAJOR) + "." +
                                                      std::to_string(HALVIX_VERSION_MINOR) + "." +
                                                      std::to_string(HALVIX_VERSION_PATCH));
}

// Overwriting is off by default, so -n only states the default, and -y works at either end of the
// options. Giving both is refused, as the table of refusals below shows.
TEST(RecordOptions, OverwriteAndAudioFormat) {
    struct Case {
        const char* commandLine;
        bool overwrite;
        SampleFormat audioFormat;
    } cases[] = {
        {"--size 8x8 - a.mp4", false, SampleFormat::kF32},
        {"-y --size 8x8 - a.mp4", true, SampleFormat::kF32},
        {"-n --size 8x8 - a.mp4", false, SampleFormat::kF32},
        {"--size 8x8 --audio a.raw --audio-format s16le - a.mp4", false, SampleFormat::kS16},
        {"--size 8x8 --audio a.raw --audio-format=f32le -y - a.mp4", true, SampleFormat::kF32},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.commandLine);
        ASSERT_EQ(p.outcome, ParseOutcome::kRun) << c.commandLine << ": " << p.error;
        EXPECT_EQ(p.options.overwrite, c.overwrite) << c.commandLine;
        EXPECT_EQ(p.options.audioFormat, c.audioFormat) << c.commandLine;
    }
}

// Both names start with a dash and would otherwise be taken for options. The format is still
// chosen from the extension, as no --format is given.
TEST(RecordOptions, ArgumentsAfterDoubleDashAreFileNames) {
    const Parsed p = Parse("--size 8x8 -- -odd-input.rgba -odd.gif");
    ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.error;
    EXPECT_EQ(p.options.input, "-odd-input.rgba");
    EXPECT_EQ(p.options.output, "-odd.gif");
}

// Covers missing or surplus arguments, malformed and out-of-range values, and options that
// contradict each other or the output format. Some values are fine alone and fail only in
// combination: 65535 is a valid side, but 65535x65535 would need about 17 GB a frame, and 8193 is
// refused here for MP4 output. A GIF stores its delay as 16-bit hundredths of a second, at most
// 655.35 s, so 700 cannot be held.
TEST(RecordOptions, RefusesWhatCannotBeRecorded) {
    struct Case {
        const char* commandLine;
        // A fragment that must occur in the message, not the whole text. Where two complaints
        // could apply it also fixes which one is made: --audio-format without --audio reports "no
        // audio" for a GIF, but the missing --audio for an MP4.
        const char* errorMentions;
    } cases[] = {
        {"", "missing INPUT"},
        {"--size 8x8 - ", "missing INPUT"},
        {"--size 8x8 a b c.gif", "unexpected argument"},
        {"--demo a.gif b.gif", "unexpected argument"},
        {"--bogus - a.gif", "unknown option '--bogus'"},
        {"--size", "--size needs a value"},
        {"--size 8x8 - ''", "OUTPUT is empty"},
        {"--size 8x8 --format mp4 in.rgba -", "standard output (-) takes a GIF only"},
        {"--size 8x8 --format hevc in.rgba -", "standard output (-) takes a GIF only"},
        {"- a.gif", "--size"},
        {"--size 320 - a.gif", "--size"},
        {"--size 0x240 - a.gif", "--size"},
        {"--size 320x-1 - a.gif", "--size"},
        {"--size 320x240x3 - a.gif", "--size"},
        {"--size 70000x10 - a.gif", "--size"},
        {"--size 65535x65535 - a.gif", "too large"},
        {"--size 8x8 --fps 0 - a.gif", "--fps"},
        {"--size 8x8 --fps -30 - a.gif", "--fps"},
        {"--size 8x8 --fps nan - a.gif", "--fps"},
        {"--size 8x8 --fps 30fps - a.gif", "--fps"},
        {"--size 8x8 --fps 1e9 - a.gif", "--fps"},
        {"--size 8x8 --bitrate -1 - a.mp4", "--bitrate"},
        {"--size 8x8 --bitrate 5G - a.mp4", "--bitrate"},
        {"--size 8x8 --bitrate 3000M - a.mp4", "--bitrate"},
        {"--size 8x8 --keyframe-interval 1.5 - a.mp4", "--keyframe-interval"},
        {"--size 8x8 --frame-duration -1 - a.gif", "--frame-duration"},
        {"--size 8x8 --frame-duration 700 - a.gif", "--frame-duration"},
        {"--size 8x8 --rate 4000 --audio a.f32 - a.mp4", "--rate"},
        {"--size 8x8 --channels 9 --audio a.f32 - a.mp4", "--channels"},
        {"--size 8x8 --channels 0 --audio a.f32 - a.mp4", "--channels"},
        {"--size 8x8 --frames 0 - a.gif", "--frames"},
        {"--size 8x8 --format avi - a.mp4", "--format"},
        {"--size 8x8 - a.avi", "cannot tell the format"},
        {"--size 8x8 - archive.gif/clip", "cannot tell the format"},
        {"--size 8x8 --audio a.f32 - a.gif", "no audio"},
        {"--demo --rate 48000 a.gif", "no audio"},
        {"--size 8x8 --bitrate 1M - a.gif", "MP4 output only"},
        {"--size 8x8 --frame-duration 0.1 - a.mp4", "GIF output only"},
        {"--size 8x8 --rate 44100 - a.mp4", "--audio"},
        {"--size 8x8 --audio - - a.mp4", "standard input"},
        {"--size 8193x8 - a.mp4", "at most 8192 pixels a side"},
        {"--size 8x9000 --format hevc - a.mp4", "at most 8192 pixels a side"},
        {"-y -n --size 8x8 - a.mp4", "-y and -n"},
        {"--size 8x8 --audio a.raw --audio-format s24le - a.mp4", "--audio-format wants f32le or s16le"},
        {"--size 8x8 --audio-format s16le - a.mp4", "--audio-format describes --audio"},
        {"--size 8x8 --audio-format s16le - a.gif", "no audio"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.commandLine);
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it.
        EXPECT_EQ(p.outcome, ParseOutcome::kError) << "'" << c.commandLine << "' was accepted";
        EXPECT_NE(p.error.find(c.errorMentions), std::string::npos)
            << "'" << c.commandLine << "' gave: " << p.error;
        // A message has to be a single line and carry no line break of its own, not even at the
        // end.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

}  // namespace
}  // namespace halvix_record
