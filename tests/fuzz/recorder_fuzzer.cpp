// Drives the C API from the fuzzer's bytes: the kind and arguments of one
// recorder, then a sequence of commits and the finish. Whatever the bytes,
// the library must not touch memory it was not given, and must call back
// exactly once, soon.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "halvix.h"

namespace {

// Reads the input front to back; zeros once it runs out.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    float F32() {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Completion {
    std::mutex mutex;
    std::condition_variable arrived;
    int calls = 0;
};

void Done(void* context, const char* path) {
    auto* c = static_cast<Completion*>(context);
    if (path && std::strlen(path) > 1023) std::abort();
    std::lock_guard<std::mutex> lock(c->mutex);
    ++c->calls;
    c->arrived.notify_all();
}

// Small sides mostly, now and then one the library must refuse.
int Side(Bytes& in) {
    const uint8_t b = in.U8();
    switch (b) {
        case 255: return 0;
        case 254: return -1;
        case 253: return 65536;
        case 252: return INT_MAX;
        case 251: return INT_MIN;
        case 250: return 40000;
        default: return 1 + b % 48;
    }
}

int SampleRate(Bytes& in) {
    static const int kRates[] = {0, -1, 7999, 8000, 11025, 22050, 32000, 44100, 48000, 96000, 96001, INT_MAX};
    return kRates[in.U8() % (sizeof kRates / sizeof kRates[0])];
}

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/halvix-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const int kind = in.U8() % 3;
    const int width = Side(in), height = Side(in);
    const float rate = in.F32();
    const int bitrate = static_cast<int>(in.U32());
    const int keyframeInterval = static_cast<int8_t>(in.U8());
    const int sampleRate = SampleRate(in);
    const int channels = static_cast<int>(in.U8() % 11) - 1;

    const std::string path = Folder() + (kind == 0 ? "/f.gif" : "/f.mp4");
    // One for the whole run: a late second call from an earlier input is
    // still counted, against a later one.
    static Completion completion;
    {
        std::lock_guard<std::mutex> lock(completion.mutex);
        completion.calls = 0;
    }
    RecorderHandle recorder = nullptr;
    if (kind == 0)
        recorder = HXCreateGIFRecorder(width, height, rate, path.c_str(), Done, &completion);
    else if (kind == 1)
        recorder = HXCreateMP4Recorder(width, height, rate, bitrate, keyframeInterval, sampleRate, channels,
                                       path.c_str(), Done, &completion);
    else
        recorder = HXCreateHEVCRecorder(width, height, rate, bitrate, keyframeInterval, sampleRate, channels,
                                        path.c_str(), Done, &completion);
    if (!recorder) std::abort();  // only running out of memory may give none

    // Exactly the frame's bytes where their count fits 32 bits (at most a
    // few megabytes with the sides above), so that any read past them is
    // caught; a token buffer otherwise, which the library must refuse
    // without reading.
    const int64_t pixelCount = width > 0 && height > 0 ? int64_t{width} * height : 0;
    const bool holdable = pixelCount > 0 && pixelCount <= int64_t{UINT32_MAX} / 4;
    std::vector<uint8_t> pixels(holdable ? static_cast<size_t>(pixelCount) * 4 : 4);
    std::vector<float> sound;
    int64_t time = static_cast<int64_t>(in.U32()) * 1000;
    for (int op = 0; op < 48 && !in.empty(); ++op) {
        const uint8_t code = in.U8();
        const int16_t step = static_cast<int16_t>(in.U16());
        // Steps of whole milliseconds, either way, wrapping at the ends.
        time = static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(int64_t{step} * 1000000));
        switch (code % 6) {
            case 0:
            case 1:
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + code);
                HXCommitFrame(recorder, pixels.data(), time);
                break;
            case 2: {
                const int count = static_cast<int16_t>(in.U16());
                sound.assign(count > 0 ? static_cast<size_t>(count) : 1, 0.0f);
                for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<float>(i % 64) / 32.0f - 1.0f;
                if (code & 0x40) sound[0] = in.F32();  // NaN, infinities, anything
                HXCommitSamples(recorder, sound.data(), count, time);
                break;
            }
            case 3:
                HXCommitFrame(recorder, nullptr, time);
                break;
            case 4:
                HXCommitSamples(recorder, nullptr, static_cast<int16_t>(in.U16()), time);
                break;
            case 5: {
                int w = 0, h = 0;
                HXFrameSize(recorder, &w, &h);
                if (w != width || h != height) std::abort();
                time = (code & 0x80) ? INT64_MAX - 1000000000 : INT64_MIN + 1000000000;
                break;
            }
        }
    }
    HXFinishWriting(recorder);

    std::unique_lock<std::mutex> lock(completion.mutex);
    if (!completion.arrived.wait_for(lock, std::chrono::seconds(60), [&] { return completion.calls > 0; })) {
        std::fprintf(stderr, "lost callback\n");
        std::abort();
    }
    // A second call, if any, would follow closely.
    completion.arrived.wait_for(lock, std::chrono::milliseconds(2), [&] { return completion.calls > 1; });
    if (completion.calls != 1) {
        std::fprintf(stderr, "%d callbacks\n", completion.calls);
        std::abort();
    }
    return 0;
}
