/*
 * Builds shell command lines, runs them through RunCommand and turns what they print into values a
 * test can compare. Paths are spliced in through Quoted, while args, feeds and stream names go in
 * as written. The ffprobe and ffmpeg readers throw away the tools' error output and exit status,
 * so a file that cannot be read comes back as an empty result. FramesRecorded chooses between the
 * other readers by codec, and TestPatternRgb runs the command TestPattern returns.
 */
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "decoders.h"

namespace hx::test {

std::string Quoted(const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void ExpectClosingLine(const std::string& line, const std::string& expected) {
    const std::string prefix = "halvix-record: " + expected + ", ";
    // substr stops at the end of a short line, so such a line fails the comparison instead of
    // throwing.
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    const std::string size = line.size() > prefix.size() ? line.substr(prefix.size()) : "";
    // The whole remainder must match: "812 bytes" and "1.5 KiB" pass, "1.50 KiB" does not.
    EXPECT_TRUE(std::regex_match(size, std::regex("[0-9]+ bytes|[0-9]+\\.[0-9] [KM]iB"))) << line;
}

CliResult RunRecorder(const ScratchDir& dir, const std::string& args, const std::string& feed) {
    const std::string errFile = dir.File("recorder-stderr.txt");
    std::string command = "cd " + Quoted(dir.path()) + " && ";
    // The braces send the output of every command in feed down the pipe, as in "a; b", not just
    // that of the last.
    command += feed.empty() ? std::string() : "{ " + feed + " ; } | ";
    command += Quoted(HALVIX_RECORD_PATH) + " " + args;
    command += feed.empty() ? " </dev/null" : "";
    // This binds to the recorder alone, so complaints from feed do not end up in err.
    command += " 2>" + Quoted(errFile);
    CliResult r;
    r.status = RunCommand(command, &r.out);
    r.err = ReadFile(errFile);
    return r;
}

std::map<std::string, std::string> StreamFields(const std::string& path, const std::string& stream) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries stream -of default=nw=1 " +
                   Quoted(path) + " 2>/dev/null",
               &out);
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines(out)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

size_t FramesRecorded(const std::string& path) {
    // A file without a video stream gives an empty codec name here and is counted by VideoFrames.
    if (StreamFields(path, "v:0")["codec_name"] != "gif") return VideoFrames(path).size();
    std::string out;
    RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(path) + " 2>/dev/null", &out);
    // GIF delays are whole hundredths of a second, so four frames may last 0.13 s: 0.13 * 30 =
    // 3.9, which rounds to 4.
    return static_cast<size_t>(std::lround(std::strtod(out.c_str(), nullptr) * 30));
}

std::vector<ProbedFrame> VideoFrames(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,pts_time -of csv=p=0 " +
                   Quoted(path) + " 2>/dev/null",
               &out);
    std::vector<ProbedFrame> frames;
    for (const std::string& line : Lines(out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        ProbedFrame f;
        f.key = line.substr(0, comma) == "1";
        f.time = std::strtod(line.c_str() + comma + 1, nullptr);
        frames.push_back(f);
    }
    std::sort(frames.begin(), frames.end(), [](const ProbedFrame& a, const ProbedFrame& b) { return a.time < b.time; });
    return frames;
}

std::vector<float> DecodedAudio(const std::string& path) {
    std::string bytes;
    RunCommand("ffmpeg -v error -i " + Quoted(path) + " -map 0:a:0 -f f32le - 2>/dev/null", &bytes);
    // The division drops a trailing part of a float, and the copy below is sized from the result,
    // so it stays within both buffers.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::string TestPattern(int width, int height, int frames, bool vflipped) {
    return "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=30 -frames:v " + std::to_string(frames) + (vflipped ? " -vf vflip" : "") +
           " -f rawvideo -pix_fmt rgba -";
}

std::vector<uint8_t> TestPatternRgb(int width, int height, int frames) {
    std::string rgba;
    RunCommand(TestPattern(width, height, frames), &rgba);
    std::vector<uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (size_t p = 0; p + 3 < rgba.size(); p += 4)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(rgba[p]), static_cast<uint8_t>(rgba[p + 1]),
                               static_cast<uint8_t>(rgba[p + 2])});
    return rgb;
}

double LowestFramePsnr(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& reference,
                       size_t frameBytes) {
    // An empty result counts as a mismatch too, so a failed decode cannot pass for a perfect one.
    if (decoded.size() != reference.size() || decoded.empty()) return -1;
    double lowest = 99;
    for (size_t at = 0; at + frameBytes <= decoded.size(); at += frameBytes)
        lowest = std::min(lowest, Psnr(decoded.data() + at, reference.data() + at, frameBytes));
    return lowest;
}

}  // namespace hx::test
