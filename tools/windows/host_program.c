/* A host of halvix.dll written in plain C, as a Windows program would be:
 * it links against the import library, so every declared function must be
 * exported under its C name. Run with a folder, it records a short GIF and
 * a short MP4 there and prints each completion ("gif: <path>" or
 * "gif: failed"); exits 0 once every callback has come, 1 on a timeout. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "halvix.h"

enum { kWidth = 64, kHeight = 48, kFrames = 6, kRate = 44100, kChannels = 2 };

static volatile LONG callbacksSeen = 0;

static void report(void* context, const char* path) {
    printf("%s: %s\n", (const char*)context, path ? path : "failed");
    fflush(stdout);
    InterlockedIncrement(&callbacksSeen);
}

static void paint(uint8_t* pixels, int frame) {
    int x, y;
    for (y = 0; y < kHeight; ++y) {
        for (x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels + 4 * (y * kWidth + x);
            /* Red grows to the right, green upward (the first row in memory
             * is the bottom one), blue with the frame. */
            p[0] = (uint8_t)(x * 4);
            p[1] = (uint8_t)(y * 5);
            p[2] = (uint8_t)(frame * 40);
            p[3] = 255;
        }
    }
}

int main(int argc, char** argv) {
    static uint8_t pixels[kWidth * kHeight * 4];
    static float tone[kRate / 10 * kChannels];
    char gifPath[MAX_PATH], mp4Path[MAX_PATH];
    RecorderHandle gif, mp4;
    int width = 0, height = 0, frame, waited;

    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    snprintf(gifPath, sizeof gifPath, "%s\\host.gif", argv[1]);
    snprintf(mp4Path, sizeof mp4Path, "%s\\host.mp4", argv[1]);
    memset(tone, 0, sizeof tone);

    gif = HXCreateGIFRecorder(kWidth, kHeight, 0.1f, gifPath, report, "gif");
    mp4 = HXCreateMP4Recorder(kWidth, kHeight, 30.0f, 0, 0, kRate, kChannels, mp4Path, report, "mp4");
    HXFrameSize(gif, &width, &height);
    if (width != kWidth || height != kHeight) {
        fprintf(stderr, "frame size %dx%d, expected %dx%d\n", width, height, kWidth, kHeight);
        return 1;
    }
    for (frame = 0; frame < kFrames; ++frame) {
        const int64_t at = (int64_t)frame * 33333333;
        paint(pixels, frame);
        HXCommitFrame(gif, pixels, at);
        HXCommitFrame(mp4, pixels, at);
        HXCommitSamples(mp4, tone, (int)(sizeof tone / sizeof tone[0]), at);
    }
    HXFinishWriting(gif);
    HXFinishWriting(mp4);

    /* The MP4 callback comes from a worker thread, possibly after the
     * finish call has returned. */
    for (waited = 0; callbacksSeen < 2 && waited < 60000; waited += 50) Sleep(50);
    if (callbacksSeen < 2) {
        fprintf(stderr, "only %ld of 2 callbacks within 60 s\n", (long)callbacksSeen);
        return 1;
    }
    return 0;
}
