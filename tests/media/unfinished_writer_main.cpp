// Starts recordings and ends the process without finalizing them, the way a
// host that forgets its recorders (or is told to quit) does. Modes:
// "return" returns from main with writers idle, "exit" calls exit() with
// the writers still referenced, "busy" exits while frames are being encoded.
#include <cstdlib>
#include <cstring>
#include <string>

#include "media_test_support.h"

using namespace hx::media::test;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1], base = argv[2];
    // Deliberately leaked, as a host's cycle of recorder and callback would be.
    static Writer* writers[3];
    for (int i = 0; i < 3; ++i) {
        WriterSetup s;
        s.path = base + "_" + std::to_string(i) + ".mp4";
        s.width = mode == "busy" ? 640 : 64;
        s.height = mode == "busy" ? 480 : 48;
        s.sample_rate = 48000;
        s.channels = 2;
        auto cb = NewCallback();
        writers[i] = new Writer();
        if (FAILED(OpenWriter(s, cb.get(), writers[i]))) return 3;
        auto f = PatternFrame(s.width, s.height);
        for (int k = 0; k < 8; ++k)
            if (FAILED(WriteFrame(*writers[i], f, s.width, s.height, k * 333333LL))) return 4;
        auto tone = Tone(4800, 2, 48000, 440);
        if (FAILED(WriteAudio(*writers[i], tone.data(), tone.size(), 0))) return 5;
    }
    if (mode == "exit") std::exit(0);
    if (mode == "busy") {
        // Keep the encoders busy right up to the end.
        WriterSetup s;
        s.width = 640;
        s.height = 480;
        auto f = PatternFrame(s.width, s.height);
        for (int k = 8; k < 14; ++k) WriteFrame(*writers[0], f, s.width, s.height, k * 333333LL);
        std::exit(0);
    }
    return 0;
}
