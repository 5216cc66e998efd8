/*
 * Uses the recorder functions from plain C with halvix.h as the only include, so a declaration
 * that needs C++ or another header stops this file from compiling.
 */
#include "halvix.h"

/* Every declaration is usable from C without any other header. */
static void on_done(void* context, const char* path) {
    (void)context;
    (void)path;
}

void halvix_header_compiles_as_c(void) {
    RecordingCallback callback = on_done;
    RecorderHandle r = HXCreateGIFRecorder(2, 2, 0.1f, "x.gif", callback, 0);
    int w = 0, h = 0;
    HXFrameSize(r, &w, &h);
    HXCommitFrame(r, (const uint8_t*)0, (int64_t)0);
    HXCommitSamples(r, (const float*)0, 0, (int64_t)0);
    HXFinishWriting(r);
    (void)HXCreateMP4Recorder;
    (void)HXCreateHEVCRecorder;
}
