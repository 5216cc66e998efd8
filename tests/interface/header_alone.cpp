#include "halvix.h"

// The header needs nothing else in C++ either.
void HalvixHeaderCompilesAsCxx() {
    RecordingCallback callback = [](void*, const char*) {};
    RecorderHandle r = HXCreateGIFRecorder(2, 2, 0.1f, "x.gif", callback, nullptr);
    HXFinishWriting(r);
}
