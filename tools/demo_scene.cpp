/*
 * Computes the demo's pictures and sound purely from a position in time. Neither function keeps
 * state between calls, so frames can be drawn in any order and tone pieces join without a jump as
 * long as each starts where the last one ended. The output vectors are resized to fit and can be
 * reused.
 */
#include "demo_scene.h"

#include <algorithm>
#include <cmath>

namespace halvix_demo {

void DrawFrame(int index, double fps, int width, int height, std::vector<uint8_t>* rgba) {
    rgba->resize(static_cast<size_t>(width) * height * 4);
    const double t = index / fps;
    const double cx = width * (0.5 + 0.3 * std::sin(t * 1.7));
    const double cy = height * (0.5 + 0.25 * std::cos(t * 1.1));
    const double radius = std::min(width, height) * 0.18;
    for (int y = 0; y < height; ++y) {
        // Row 0 of the buffer is the bottom of the picture.
        const int picY = height - 1 - y;
        uint8_t* row = rgba->data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(picY) / height;
            // The waves stay between 28 and 228, so the background does not reach the white of the
            // bar.
            double r = 128 + 100 * std::sin(u * 6.0 + t * 2.0);
            double g = 128 + 100 * std::sin(v * 5.0 - t * 1.3);
            double b = 128 + 100 * std::sin((u + v) * 4.0 + t * 0.7);
            const double dx = x - cx, dy = picY - cy;
            if (dx * dx + dy * dy < radius * radius) r = 250, g = 240, b = 60;  // a yellow ball
            // Tested after the ball, so the bar covers it where they meet. At 720 rows the bar is
            // 60 high; under 12 rows there is none.
            if (picY < height / 12) {  // a white bar at the top of the picture
                r = g = b = 245;
            }
            row[x * 4 + 0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            row[x * 4 + 1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            row[x * 4 + 2] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
            row[x * 4 + 3] = 255;
        }
    }
}

void SynthesizeTone(int64_t first, int sampleRate, int channels, int count, std::vector<float>* samples) {
    samples->resize(static_cast<size_t>(count));
    static const double kChords[][3] = {{261.6, 329.6, 392.0}, {293.7, 349.2, 440.0}, {329.6, 392.0, 493.9}};
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < count; ++i) {
        // The division gives all channels of a sample frame the same time, hence the same value.
        // Here count is in floats, while first is in sample frames.
        const int64_t frame = first + i / channels;
        const double t = static_cast<double>(frame) / sampleRate;
        // Whole seconds pick the chord, so second 3 is back at the first one.
        const double* chord = kChords[static_cast<int64_t>(t) % 3];
        double s = 0;
        // Three sines sum to at most 3, so the 0.2 below keeps the tone within 0.6 of full scale.
        for (int n = 0; n < 3; ++n) s += std::sin(2 * pi * chord[n] * t);
        (*samples)[static_cast<size_t>(i)] = static_cast<float>(0.2 * s);
    }
}

}  // namespace halvix_demo
