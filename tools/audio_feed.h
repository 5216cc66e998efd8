// Audio for a recording, handed to the recorder in step with the video: a
// file of raw interleaved samples (32-bit floats, or 16-bit integers turned
// into floats), or the demo's tone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halvix.h"
#include "raw_input.h"

namespace halvix_record {

// How the raw samples of an audio file are stored.
enum class SampleFormat {
    kF32,  // 32-bit floats, -1 to 1, native byte order (f32le on the usual machines)
    kS16,  // 16-bit signed little-endian integers (s16le), full scale 32768
};

class AudioFeed {
public:
    // Samples from input.
    AudioFeed(RawInput* input, int sampleRate, int channels, SampleFormat format = SampleFormat::kF32);
    // The built-in demo tone.
    AudioFeed(int sampleRate, int channels);

    // Commits the sample frames from where the last call stopped up to, not
    // including, sample frame end. A file that runs out just stops.
    void CommitUntil(RecorderHandle recorder, int64_t end);

    int sampleRate() const { return sampleRate_; }
    // Set once the file failed or ended partway through a sample frame.
    const std::string& error() const { return error_; }

private:
    // Fills buffer_ with up to frames sample frames; returns how many.
    size_t Fetch(size_t frames);

    RawInput* input_;
    int sampleRate_;
    int channels_;
    SampleFormat format_ = SampleFormat::kF32;
    int64_t committed_ = 0;  // sample frames handed over so far
    bool exhausted_ = false;
    std::string error_;
    std::vector<float> buffer_;  // reused for every commit
    std::vector<uint8_t> raw_;   // 16-bit input before conversion
};

}  // namespace halvix_record
