/*
 * Hands a recorder its audio in chunks, each stamped by how many sample frames went before it.
 * CommitUntil asks Fetch for the next chunk until the requested end; Fetch fills buffer_ from the
 * raw input or the tone, and notes when the input ran dry. The count committed_ ties them
 * together: it sets the timestamp, the tone's phase and where the next call resumes.
 */
#include "audio_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demo_scene.h"
#include "interruption.h"

namespace halvix_record {

namespace {
// Sample frames per commit; a frame's worth of audio is split into pieces of
// at most this size so the buffer stays small at any frame rate.
constexpr size_t kChunkFrames = 8192;
}

AudioFeed::AudioFeed(RawInput* input, int sampleRate, int channels, SampleFormat format)
    : input_(input), sampleRate_(sampleRate), channels_(channels), format_(format) {
    buffer_.reserve(kChunkFrames * static_cast<size_t>(channels));
    if (format == SampleFormat::kS16) raw_.reserve(kChunkFrames * static_cast<size_t>(channels) * 2);
}

// A null input is what selects the tone in Fetch.
AudioFeed::AudioFeed(int sampleRate, int channels) : AudioFeed(nullptr, sampleRate, channels) {}

size_t AudioFeed::Fetch(size_t frames) {
    const size_t floats = frames * static_cast<size_t>(channels_);
    if (!input_) {
        halvix_demo::SynthesizeTone(committed_, sampleRate_, channels_, static_cast<int>(floats), &buffer_);
        return frames;
    }
    buffer_.resize(floats);
    const size_t sampleBytes = format_ == SampleFormat::kS16 ? 2 : sizeof(float);
    const size_t frameBytes = sampleBytes * static_cast<size_t>(channels_);
    size_t got = 0;
    if (format_ == SampleFormat::kS16) {
        raw_.resize(floats * 2);
        got = input_->Read(raw_.data(), raw_.size());
        for (size_t i = 0; i < got / 2; ++i) {
            // Low byte first, whatever the machine's order: bytes 00 80 make 0x8000, which is
            // -32768 and becomes -1.0.
            const auto value = static_cast<int16_t>(static_cast<uint16_t>(raw_[2 * i] | (raw_[2 * i + 1] << 8)));
            buffer_[i] = static_cast<float>(value) / 32768.0f;
        }
    } else {
        got = input_->Read(buffer_.data(), floats * sizeof(float));
    }
    // A short read is taken as the end of the input. With 16-bit stereo a frame is 4 bytes, so 10
    // bytes give two whole frames and an error naming 2 missing bytes; after a signal that cut is
    // expected and not reported.
    if (got < floats * sampleBytes) {
        exhausted_ = true;
        if (input_->failed())
            error_ = "cannot read audio from " + input_->name() + ": " + input_->failure();
        else if (got % frameBytes != 0 && InterruptingSignal() == 0)
            error_ = "audio input " + input_->name() + " ends partway through a sample frame (" +
                     std::to_string(frameBytes - got % frameBytes) + " bytes missing)";
    }
    return got / frameBytes;
}

void AudioFeed::CommitUntil(RecorderHandle recorder, int64_t end) {
    while (!exhausted_ && committed_ < end) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - committed_, kChunkFrames));
        const size_t got = Fetch(want);
        if (got == 0) break;
        // Worked out from the total, so rounding does not add up: frame 8192 at 48000 Hz is at
        // 170666667 ns.
        const int64_t timestamp = std::llround(static_cast<double>(committed_) * 1e9 / sampleRate_);
        HXCommitSamples(recorder, buffer_.data(), static_cast<int>(got * static_cast<size_t>(channels_)),
                        timestamp);
        committed_ += static_cast<int64_t>(got);
    }
}

}  // namespace halvix_record
