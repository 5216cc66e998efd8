/*
 * Turns the command line into a checked RecordOptions, or into one sentence saying what is wrong.
 * ParseRecordOptions looks for help and version first, then reads the arguments one by one with
 * the small parsers above it, and checks combinations last, since options may come in any order.
 * Given notes which options were named, because a typed value can equal a default. The caller's
 * options are written only when the outcome is kRun.
 */
#include "record_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "halvix.h"

namespace halvix_record {

namespace {

// Frames above this many pixels (1 GiB of RGBA) are refused up front rather
// than failing somewhere in an allocation.
constexpr int64_t kMaxFramePixels = int64_t{1} << 28;

// The limits, defaults and exit codes here are plain text, not built from the constants and checks
// below, so changing a range means changing its line here as well.
const char kUsage[] =
    "usage: halvix-record [options] INPUT OUTPUT\n"
    "       halvix-record --demo [--frames N] [options] OUTPUT\n"
    "\n"
    "Records raw RGBA frames (8 bits per channel, rows top first unless --bottom-up)\n"
    "from INPUT, a file or - for standard input, into OUTPUT: an H.264 MP4 for .mp4,\n"
    ".m4v and .mov, an animated GIF for .gif or - (standard output). For example:\n"
    "  ffmpeg -i clip.mkv -f rawvideo -pix_fmt rgba - | halvix-record --size 1280x720 - out.mp4\n"
    "\n"
    "  --size WxH               frame size in pixels, 1 to 8192 a side for MP4, 1 to 65535\n"
    "                           for GIF (required unless --demo; demo: 640x360)\n"
    "  --fps F                  frames per second, 0.01 to 1000 (default 30); frame i is at\n"
    "                           i/F seconds\n"
    "  --format mp4|hevc|gif    output format, instead of the one OUTPUT's extension names;\n"
    "                           any file name then works (an MP4 under another name is\n"
    "                           written beside it and renamed when complete), but a pipe\n"
    "                           or device taking an MP4 must be named .mp4, .m4v or .mov\n"
    "  --bitrate N              MP4 video bits per second, k and M suffixes allowed\n"
    "                           (default: the encoder's quality default)\n"
    "  --keyframe-interval S    MP4 seconds between key frames (default: the encoder's)\n"
    "  --frame-duration S       GIF seconds each frame shows (default 1/F)\n"
    "  --audio FILE             MP4 audio: raw interleaved samples, - for standard input\n"
    "                           (e.g. from ffmpeg -f f32le); trimmed to the video\n"
    "  --audio-format f32le|s16le\n"
    "                           the samples of --audio: 32-bit floats (default) or 16-bit\n"
    "                           signed integers, both little-endian\n"
    "  --rate N                 audio samples per second (8000 to 96000, default 48000)\n"
    "  --channels N             audio channels (1 to 8, default 2)\n"
    "  --bottom-up              input rows are bottom row first (OpenGL read-backs)\n"
    "  --frames N               record at most N frames (demo default: 3 seconds' worth)\n"
    "  --demo                   record the built-in animation (and tone, for MP4)\n"
    "  -y                       replace OUTPUT if it exists; the old file stays unless the\n"
    "                           run succeeds (exit 0) or a signal stops it\n"
    "  -n                       never replace an existing OUTPUT (the default): exit at once\n"
    "  -q, --quiet              no progress line and no closing line on standard error\n"
    "  -h, --help               print this text\n"
    "  --version                print the version\n"
    "\n"
    "A line at the end says what was written: frames, size, length, bytes.\n"
    "OUTPUT's folder, name and size are checked before any input is read. Failures\n"
    "are explained on standard error (the library's own lines start with 'halvix:';\n"
    "HALVIX_LOG=info adds a line as each recording starts and ends).\n"
    "SIGINT (Ctrl-C), SIGTERM and SIGHUP stop the recording: the frames taken so far\n"
    "are completed into OUTPUT, then the program exits with 128 + the signal's number.\n"
    "A second signal of the same kind ends it at once.\n"
    "\n"
    "Exit status: 0 when OUTPUT was written from complete input; 1 when recording\n"
    "failed, OUTPUT exists without -y, or the input ended mid-frame; 2 for bad\n"
    "options; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped it.\n";

// The whole text must be a number: "12" passes, while "", " 12", "12k" and values beyond 64 bits
// fail. strtoll skips leading blanks by itself, hence the test of the first character.
bool ParseInt64(const std::string& text, int64_t* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so an old error
    // would be mistaken for a new one.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // When no digits are found, end stays at the start of the text, so "abc" fails here too.
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

bool ParseDouble(const std::string& text, double* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan". NaN has to be stopped here, because callers test ranges with
    // < and >, which are both false for it.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// The range is tested at 64 bits, before the narrowing, so low and high must themselves fit an
// int. *value is untouched on failure.
bool ParseIntIn(const std::string& text, int64_t low, int64_t high, int* value) {
    int64_t v = 0;
    if (!ParseInt64(text, &v) || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// "1280x720" splits at the first x into 1280 and 720; "1280x720x3" fails because "720x3" is not a
// number. *width may already be set when the height is refused, so neither is to be used after
// false.
bool ParseSize(const std::string& text, int* width, int* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return ParseIntIn(text.substr(0, x), 1, 65535, width) && ParseIntIn(text.substr(x + 1), 1, 65535, height);
}

// "2.5M" gives 2500000 and "800k" gives 800000; without a suffix the number is taken as bits per
// second.
bool ParseBitrate(const std::string& text, int* bitrate) {
    if (text.empty()) return false;
    double scale = 1;
    std::string digits = text;
    const char last = text.back();
    if (last == 'k' || last == 'K') scale = 1e3;
    if (last == 'm' || last == 'M') scale = 1e6;
    // scale is still exactly 1 when there was no suffix, and then the last character is a digit to
    // keep.
    if (scale != 1) digits.pop_back();
    double v = 0;
    if (!ParseDouble(digits, &v)) return false;
    v = std::round(v * scale);
    // Tested as a double, since casting one outside int's range is undefined: "3000M" is 3e9 and
    // is refused.
    if (v < 0 || v > INT_MAX) return false;
    *bitrate = static_cast<int>(v);
    return true;
}

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "clips.mp4/out" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // become, hence the cast to unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool FormatFromName(const std::string& name, OutputFormat* format) {
    if (name == "mp4" || name == "h264") *format = OutputFormat::kH264;
    else if (name == "hevc" || name == "h265") *format = OutputFormat::kHEVC;
    else if (name == "gif") *format = OutputFormat::kGIF;
    else return false;
    return true;
}

// An extension selects H.264 or GIF; HEVC has to be asked for with --format.
bool FormatFromExtension(const std::string& path, OutputFormat* format) {
    if (HasMp4Extension(path)) {
        *format = OutputFormat::kH264;
        return true;
    }
    if (LowerExtension(path) != "gif") return false;
    *format = OutputFormat::kGIF;
    return true;
}

// Which value-taking options the command line named, for the checks that
// depend on the format.
struct Given {
    // --fps and --frames have no entry because they apply to both kinds of output, and --audio is
    // recognised by its non-empty path.
    bool size = false, format = false, bitrate = false, keyframe = false, frameDuration = false;
    bool rate = false, channels = false, audioFormat = false;
};

}  // namespace

// OutputTarget asks this as well, so both agree on which names select an MP4 container. Case does
// not matter: "clip.MOV" passes.
bool HasMp4Extension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == "mp4" || ext == "m4v" || ext == "mov";
}

const char* RecordUsage() { return kUsage; }

std::string RecordVersion() {
    return std::string("halvix-record ") + HALVIX_VERSION_STRING + "\n";
}

ParseOutcome ParseRecordOptions(int argc, const char* const* argv, RecordOptions* options, std::string* error) {
    RecordOptions o;
    Given given;
    std::vector<std::string> positional;
    std::string formatName;
    bool optionsEnded = false;

    // Stores the sentence and yields kError, so each check can end the parse with a single return.
    auto fail = [&](const std::string& message) {
        *error = message;
        return ParseOutcome::kError;
    };

    // --help and --version answer whatever else the command line holds.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        // Values are not told apart from options here, so the -h in "--audio -h" also brings up
        // the help.
        if (arg == "-h" || arg == "--help") return ParseOutcome::kHelp;
    }
    // A second pass, so that help wins over version whichever comes first.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--version") return ParseOutcome::kVersion;
    }
    bool noOverwrite = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // A lone dash names a standard stream, and an empty argument stays positional so that it
        // is counted like the others. After "--", a name such as -clip.mp4 lands here too.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "--bottom-up") {
            o.bottomUp = true;
            continue;
        }
        if (arg == "--demo") {
            o.demo = true;
            continue;
        }
        if (arg == "-y") {
            o.overwrite = true;
            continue;
        }
        if (arg == "-n") {
            noOverwrite = true;
            continue;
        }

        // Options with a value, as "--name value" or "--name=value".
        std::string name = arg, value;
        bool hasValue = false;
        const size_t equals = arg.find('=');
        // "--fps=25" splits into --fps and 25. The first equals sign decides, so "--audio=a=b.raw"
        // keeps the second one in the file name.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        static const char* const kValued[] = {"--size",  "--fps",      "--format",   "--bitrate",
                                              "--keyframe-interval",   "--frame-duration",
                                              "--audio", "--rate",     "--channels", "--frames",
                                              "--audio-format"};
        bool known = false;
        // name is a std::string, so this compares text and not pointers.
        for (const char* k : kValued) known = known || name == k;
        if (!known) return fail("unknown option '" + arg + "' (see --help)");
        if (!hasValue) {
            if (i + 1 >= argc || !argv[i + 1]) return fail("option " + name + " needs a value");
            // Advancing i consumes the value, so it is not read as an option: "--audio -" means
            // standard input, and "--frames -5" reaches its own range check.
            value = argv[++i];
        }

        if (name == "--size") {
            if (!ParseSize(value, &o.width, &o.height))
                return fail("--size wants WIDTHxHEIGHT, each 1 to 65535, not '" + value + "'");
            given.size = true;
        } else if (name == "--fps") {
            // The lower bound also keeps the later 1.0 / o.fps finite, at 100 seconds or less.
            if (!ParseDouble(value, &o.fps) || o.fps < 0.01 || o.fps > 1000)
                return fail("--fps wants a number from 0.01 to 1000, not '" + value + "'");
        } else if (name == "--format") {
            if (!FormatFromName(value, &o.format))
                return fail("--format wants mp4, hevc or gif, not '" + value + "'");
            given.format = true;
        } else if (name == "--bitrate") {
            if (!ParseBitrate(value, &o.bitrate))
                return fail("--bitrate wants bits per second (e.g. 5000000 or 5M), not '" + value + "'");
            given.bitrate = true;
        } else if (name == "--keyframe-interval") {
            if (!ParseIntIn(value, 0, 3600, &o.keyframeInterval))
                return fail("--keyframe-interval wants whole seconds from 0 to 3600, not '" + value + "'");
            given.keyframe = true;
        } else if (name == "--frame-duration") {
            if (!ParseDouble(value, &o.frameDuration) || o.frameDuration < 0 || o.frameDuration > 655.35)
                return fail("--frame-duration wants seconds from 0 to 655.35, not '" + value + "'");
            given.frameDuration = true;
        } else if (name == "--audio") {
            // The checks below take an empty path to mean that --audio was not given, so it cannot
            // be accepted as a value.
            if (value.empty()) return fail("--audio wants a file name");
            o.audioPath = value;
        } else if (name == "--audio-format") {
            if (value == "f32le") o.audioFormat = SampleFormat::kF32;
            else if (value == "s16le") o.audioFormat = SampleFormat::kS16;
            else return fail("--audio-format wants f32le or s16le, not '" + value + "'");
            given.audioFormat = true;
        } else if (name == "--rate") {
            if (!ParseIntIn(value, 8000, 96000, &o.sampleRate))
                return fail("--rate wants samples per second from 8000 to 96000, not '" + value + "'");
            given.rate = true;
        } else if (name == "--channels") {
            if (!ParseIntIn(value, 1, 8, &o.channels))
                return fail("--channels wants a count from 1 to 8, not '" + value + "'");
            given.channels = true;
        } else if (name == "--frames") {
            if (!ParseInt64(value, &o.frameLimit) || o.frameLimit < 1 || o.frameLimit > INT_MAX)
                return fail("--frames wants a positive count, not '" + value + "'");
        }
    }

    // The demo makes its own pictures and takes OUTPUT alone; in both cases OUTPUT is the last
    // positional argument.
    const size_t wanted = o.demo ? 1 : 2;
    if (positional.size() != wanted) {
        if (positional.size() > wanted) return fail("unexpected argument '" + positional[wanted] + "' (see --help)");
        return fail(o.demo ? "missing OUTPUT (see --help)" : "missing INPUT and OUTPUT (see --help)");
    }
    if (!o.demo) o.input = positional[0];
    o.output = positional[wanted - 1];
    if (o.output.empty()) return fail("OUTPUT is empty");
    // Standard output takes a GIF: the library writes an MP4 only to a name
    // that chooses the container.
    if (o.output == "-") {
        // Without --format the dash means GIF; an explicit mp4 or hevc is refused next instead of
        // being turned into a GIF.
        if (!given.format) o.format = OutputFormat::kGIF;
        if (o.format != OutputFormat::kGIF)
            return fail("standard output (-) takes a GIF only; an MP4 needs a name ending in .mp4, .m4v or .mov");
    }
    // --format wins over the extension: "--format hevc" with out.mp4 stays HEVC, and out.bin is
    // accepted.
    if (!given.format && o.output != "-" && !FormatFromExtension(o.output, &o.format))
        return fail("cannot tell the format from '" + o.output + "'; name it .mp4, .m4v, .mov or .gif, or give --format");

    if (!given.size) {
        if (!o.demo) return fail("--size WxH is required");
        o.width = 640;
        o.height = 360;
    }
    // Refused in either order, instead of letting the last one win.
    if (o.overwrite && noOverwrite) return fail("-y and -n contradict each other");
    const bool gif = o.format == OutputFormat::kGIF;
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    // ParseSize allows 65535 a side for GIF; the tighter MP4 limit has to wait until the format is
    // known.
    if (!gif && (o.width > kMaxMp4Side || o.height > kMaxMp4Side))
        return fail("--size " + size + " is too large for MP4: at most " + std::to_string(kMaxMp4Side) +
                    " pixels a side");
    // Widened before multiplying, since 65535 x 65535 is 4294836225 and overflows a 32-bit int. A
    // 20000x20000 GIF passes the side limits but its 400000000 pixels exceed the 268435456
    // allowed.
    if (static_cast<int64_t>(o.width) * o.height > kMaxFramePixels)
        return fail("--size " + size + " is too large: at most " + std::to_string(kMaxFramePixels) +
                    " pixels a frame");

    if (gif) {
        // Options that would have no effect are refused rather than ignored, so a mistaken command
        // line is noticed before any recording.
        if (given.bitrate || given.keyframe) return fail("--bitrate and --keyframe-interval apply to MP4 output only");
        if (!o.audioPath.empty() || given.rate || given.channels || given.audioFormat)
            return fail("a GIF holds no audio");
        // At 25 frames per second each frame shows for 0.04 seconds.
        if (!given.frameDuration) o.frameDuration = 1.0 / o.fps;
    } else {
        if (given.frameDuration) return fail("--frame-duration applies to GIF output only");
        // The demo is exempt because it has a tone of its own for MP4; --audio-format describes
        // the bytes of an input file and is refused without one, demo or not.
        if ((given.rate || given.channels) && o.audioPath.empty() && !o.demo)
            return fail("--rate and --channels describe --audio input, which is missing");
        if (given.audioFormat && o.audioPath.empty())
            return fail("--audio-format describes --audio input, which is missing");
    }
    // Two readers of one stream would each take bytes meant for the other.
    if (!o.audioPath.empty() && o.audioPath == o.input && o.input == "-")
        return fail("video and audio cannot both come from standard input");

    // --frames gives at least 1, so a negative limit means it was absent. Three seconds at 30 fps
    // are 90 frames; at 0.01 fps the product 0.03 rounds to 0 and is raised to 1.
    if (o.demo && o.frameLimit < 0) o.frameLimit = std::max<int64_t>(1, std::llround(3 * o.fps));
    *options = o;
    return ParseOutcome::kRun;
}

}  // namespace halvix_record
