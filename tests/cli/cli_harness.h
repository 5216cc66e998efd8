// Runs the built halvix-record the way a user's shell would, and makes the
// inputs it is fed with ffmpeg's own test sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_files.h"

namespace hx::test {

struct CliResult {
    int status = -1;  // exit status; -1 when the shell could not say
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `halvix-record args` in dir with feed (a shell command, may be empty
// for no input) piped into its standard input.
CliResult RunRecorder(const ScratchDir& dir, const std::string& args, const std::string& feed = "");

// A shell command writing frames of ffmpeg's testsrc2 as raw top-down RGBA
// (vflipped: bottom row first), at 30 per second.
std::string TestPattern(int width, int height, int frames, bool vflipped = false);

// The upright RGB of the same frames, for comparison with decoded output.
std::vector<uint8_t> TestPatternRgb(int width, int height, int frames);

// The lowest per-frame PSNR of decoded against reference, both RGB frames of
// frameBytes each; -1 when their sizes differ.
double LowestFramePsnr(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& reference,
                       size_t frameBytes);

// ffprobe's fields of one stream ("v:0", "a:0"); empty when there is none.
std::map<std::string, std::string> StreamFields(const std::string& path, const std::string& stream);

struct ProbedFrame {
    bool key = false;
    double time = 0;  // presentation time, seconds
};
// ffprobe's video frames, in presentation order.
std::vector<ProbedFrame> VideoFrames(const std::string& path);
// The frames a recording at 30 per second holds: an MP4's pictures, a GIF's
// time in thirtieths (a picture the same as the one before lengthens that
// one instead of being written again).
size_t FramesRecorded(const std::string& path);

// The file's first audio stream decoded by ffmpeg to interleaved floats.
std::vector<float> DecodedAudio(const std::string& path);

// Checks that line is the program's closing line, "halvix-record: " +
// expected + ", " + the file's size (bytes, KiB or MiB); expected is e.g.
// "wrote 'out.mp4': 30 frames of 320x240, 1.00 s".
void ExpectClosingLine(const std::string& line, const std::string& expected);

// Quotes a string for the shell.
std::string Quoted(const std::string& s);

}  // namespace hx::test
