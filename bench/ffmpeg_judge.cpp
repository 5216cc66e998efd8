/*
 * Measures an encoded file by running ffmpeg and ffprobe as child processes and parsing the text
 * they print. Probe serves the frame count and the picture size, which come from ffprobe's stdout;
 * the PSNR comes from the log ffmpeg writes to stderr. Both tools leave their output in fixed file
 * names under scratchDir, so two calls sharing a directory must not overlap.
 */
#include "ffmpeg_judge.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "child_process.h"

namespace bench {
namespace {

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Returns the trimmed answer for the first video stream. A failed run gives an empty string, which
// callers cannot tell from an empty answer.
std::string Probe(const std::string& encoded, const std::string& scratchDir,
                  std::vector<std::string> query) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
    argv.insert(argv.end(), query.begin(), query.end());
    // p=0 drops the section name and s=x joins the fields with an x, so a width of 640 and a
    // height of 360 arrive as "640x360".
    argv.insert(argv.end(), {"-of", "csv=p=0:s=x", encoded});
    ChildOptions options;
    options.outputFile = scratchDir + "/ffprobe.out";
    options.errorFile = scratchDir + "/ffprobe.err";
    ChildRun run = RunChild(argv, options);
    return run.exitCode == 0 ? Trim(run.output) : std::string();
}

}  // namespace

double PsnrAgainstClip(const std::string& encoded, const RawClip& clip, double blurSigma,
                       const std::string& scratchDir) {
    // Both sides are renumbered 0, 1, 2... so frames pair by position, and
    // the clip is cut to the frames that were encoded.
    std::string prepare = "format=rgb24";
    // gbrp holds each colour in a plane of its own, so the blur works on red, green and blue
    // separately.
    if (blurSigma > 0) prepare = "format=gbrp,gblur=sigma=" + std::to_string(blurSigma);
    prepare += ",settb=1,setpts=N";
    // fps has to run before setpts wipes the timestamps it works from. At a rate of 10, a frame
    // held for 0.3 s becomes three frames.
    const std::string shown = clip.displayRate > 0 ? "fps=" + std::to_string(clip.displayRate) + "," : "";
    const std::string graph = "[0:v]" + shown + prepare + "[a];[1:v]trim=end_frame=" +
                              std::to_string(clip.frames) + "," + prepare +
                              "[b];[a][b]psnr=shortest=1";
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    // Raw video has no header, so format, pixel layout and size must stand before the second -i,
    // the input they describe.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostats", "-i", encoded,
                                     "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size,
                                     "-i", clip.path, "-filter_complex", graph, "-f", "null", "-"};
    ChildOptions options;
    options.errorFile = scratchDir + "/psnr.err";
    ChildRun run = RunChild(argv, options);
    if (run.exitCode != 0) return std::numeric_limits<double>::quiet_NaN();
    // The last "average:" is taken because the summary is logged at the end; the 8 below is the
    // length of that word with its colon.
    const std::string::size_type at = run.errors.rfind("average:");
    if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    const std::string value = run.errors.substr(at + 8, 16);
    if (value.compare(0, 3, "inf") == 0) return std::numeric_limits<double>::infinity();
    char* end = nullptr;
    const double db = std::strtod(value.c_str(), &end);
    // strtod leaves end at the start when it finds no number, which tells an unreadable value from
    // a real 0.
    return end == value.c_str() ? std::numeric_limits<double>::quiet_NaN() : db;
}

int DecodedFrameCount(const std::string& encoded, const std::string& scratchDir) {
    const std::string text =
        Probe(encoded, scratchDir, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    if (text.empty()) return -1;
    return std::atoi(text.c_str());
}

std::string VideoSize(const std::string& encoded, const std::string& scratchDir) {
    return Probe(encoded, scratchDir, {"-show_entries", "stream=width,height"});
}

}  // namespace bench
