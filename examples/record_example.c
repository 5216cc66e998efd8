/* A minimal host: records two seconds of a moving gradient with a tone into
 * example.mp4, and the same picture into example.gif, in the folder given as
 * the first argument (default: the current one). Prints each finished path. */
#include <halvix.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>

enum { WIDTH = 320, HEIGHT = 180, FPS = 30, FRAMES = 60, RATE = 48000, CHANNELS = 2 };

/* MP4 recorders call back on a worker thread, so the host waits for it. */
typedef struct {
    mtx_t lock;
    cnd_t arrived;
    int done, ok;
} Completion;

static void on_finished(void* context, const char* path) {
    Completion* c = context;
    mtx_lock(&c->lock);
    c->done = 1;
    c->ok = path != NULL;
    printf("%s\n", path ? path : "recording failed"); /* path lives only during this call */
    cnd_signal(&c->arrived);
    mtx_unlock(&c->lock);
}

static int finish(RecorderHandle r, Completion* c) {
    HXFinishWriting(r);
    mtx_lock(&c->lock);
    while (!c->done) cnd_wait(&c->arrived, &c->lock);
    mtx_unlock(&c->lock);
    return c->ok;
}

/* Bottom-up RGBA: row 0 in memory is the bottom of the picture. */
static void draw(uint8_t* rgba, int frame) {
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            uint8_t* p = rgba + ((size_t)y * WIDTH + x) * 4;
            p[0] = (uint8_t)(x + frame * 4);
            p[1] = (uint8_t)(y * 255 / HEIGHT);
            p[2] = (uint8_t)(255 - x * 255 / WIDTH);
            p[3] = 255;
        }
}

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : ".";
    char mp4[1024], gif[1024];
    snprintf(mp4, sizeof mp4, "%s/example.mp4", folder);
    snprintf(gif, sizeof gif, "%s/example.gif", folder);

    static uint8_t pixels[WIDTH * HEIGHT * 4];
    static float samples[RATE / FPS * CHANNELS];
    Completion video = {.done = 0}, animation = {.done = 0};
    mtx_init(&video.lock, mtx_plain);
    cnd_init(&video.arrived);
    mtx_init(&animation.lock, mtx_plain);
    cnd_init(&animation.arrived);

    RecorderHandle m = HXCreateMP4Recorder(WIDTH, HEIGHT, FPS, 2000000, 1, RATE, CHANNELS, mp4, on_finished, &video);
    RecorderHandle g = HXCreateGIFRecorder(WIDTH, HEIGHT, 1.0f / FPS, gif, on_finished, &animation);
    if (!m || !g) return 1;
    for (int i = 0; i < FRAMES; ++i) {
        const int64_t ns = (int64_t)i * 1000000000 / FPS;
        draw(pixels, i);
        HXCommitFrame(m, pixels, ns);
        HXCommitFrame(g, pixels, ns);
        /* The 440 Hz tone that plays during this frame. */
        const int first = i * (RATE / FPS);
        for (int s = 0; s < RATE / FPS; ++s)
            for (int ch = 0; ch < CHANNELS; ++ch)
                samples[s * CHANNELS + ch] = 0.25f * (float)sin(2 * 3.14159265358979 * 440 * (first + s) / RATE);
        HXCommitSamples(m, samples, RATE / FPS * CHANNELS, ns);
    }
    const int ok = finish(m, &video) & finish(g, &animation);
    return ok ? 0 : 1;
}
