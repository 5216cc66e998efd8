// The command line of halvix-record: what to record, from where, into what.
#pragma once

#include <cstdint>
#include <string>

#include "audio_feed.h"

namespace halvix_record {

enum class OutputFormat { kH264, kHEVC, kGIF };

struct RecordOptions {
    std::string input;   // "-" for standard input; empty with demo
    std::string output;
    OutputFormat format = OutputFormat::kH264;
    int width = 0;
    int height = 0;
    double fps = 30;
    int bitrate = 0;            // bits per second; 0: the encoder's default
    int keyframeInterval = 0;   // seconds; 0: the encoder's default
    double frameDuration = 0;   // GIF seconds per frame (1 / fps unless given)
    std::string audioPath;      // raw interleaved samples; empty: no audio file
    SampleFormat audioFormat = SampleFormat::kF32;
    int sampleRate = 48000;
    int channels = 2;
    bool bottomUp = false;      // input rows already bottom row first
    bool demo = false;          // record the built-in animation instead of input
    bool quiet = false;
    bool overwrite = false;     // -y: an existing OUTPUT may be replaced
    int64_t frameLimit = -1;    // --frames; -1: until the input ends (demo: 3 s)

    // Whether the recording carries audio (a file, or the demo's tone).
    bool HasAudio() const { return format != OutputFormat::kGIF && (!audioPath.empty() || demo); }
    size_t FrameBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
};

enum class ParseOutcome { kRun, kHelp, kVersion, kError };

// The largest side each format takes, in pixels.
constexpr int kMaxMp4Side = 8192;
constexpr int kMaxGifSide = 65535;

// Whether the library picks the MP4 container for this name (.mp4, .m4v or
// .mov, in any case).
bool HasMp4Extension(const std::string& path);

// Reads argv[1..argc-1]. On kError, *error holds one sentence saying what is
// wrong; *options is then unspecified.
ParseOutcome ParseRecordOptions(int argc, const char* const* argv, RecordOptions* options, std::string* error);

// The --help text.
const char* RecordUsage();
// The --version text.
std::string RecordVersion();

}  // namespace halvix_record
