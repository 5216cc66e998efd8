// The built-in demo animation: a moving, colourful scene and a tone.
#pragma once

#include <cstdint>
#include <vector>

namespace halvix_demo {

// Draws frame `index` of the scene (time = index / fps seconds) as bottom-up
// RGBA, the layout the library takes.
void DrawFrame(int index, double fps, int width, int height, std::vector<uint8_t>* rgba);

// Fills `count` interleaved float samples of the tone starting at sample
// frame `first` (a chord that changes every second).
void SynthesizeTone(int64_t first, int sampleRate, int channels, int count, std::vector<float>* samples);

}  // namespace halvix_demo
