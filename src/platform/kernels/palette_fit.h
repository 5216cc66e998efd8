// Fits a palette of at most maxColors (1..256) colours to the RGB of an RGBA
// image (alpha ignored). An image with at most maxColors distinct colours
// gets exactly those colours, in order of first appearance, so it is stored
// losslessly. Otherwise the colours are gathered in a histogram (6 bits per
// channel, each bin keeping the exact sum of its colours), the bins are split
// into boxes by variance, and a few k-means passes refine the box means.
// Colours are written as 0xFFRRGGBB to palette[0..n); returns n (>= 1 for a
// non-empty image, 0 for an empty one or maxColors 0). The output depends on
// nothing but the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/nearest_colour.h"

namespace hx::kernels {

class PaletteFitter {
public:
    PaletteFitter();
    // Keeps its histogram and work lists between calls: make one per
    // recorder and reuse it for every frame. Throws std::bad_alloc when they
    // cannot grow; the fitter is then as usable as before the call.
    size_t Fit(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColors,
               uint32_t* palette);

private:
    friend size_t FitPalette_ref(const uint8_t*, ptrdiff_t, size_t, size_t, size_t, uint32_t*);

    struct Bin {
        uint32_t count;
        uint32_t sum[3];
    };
    struct Entry {
        float c[3];
        float weight;
    };
    struct Box {
        size_t begin, end;
        double error;
    };

    size_t FitWith(bool reference, const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height,
                   size_t maxColors, uint32_t* palette);
    size_t ExactColours(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColors,
                        uint32_t* palette);
    void GatherHistogram(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height);
    void SplitBoxes(size_t maxColors);
    size_t Refine(bool reference, uint32_t* palette);

    std::vector<Bin> bins_;
    std::vector<uint32_t> touched_;
    std::vector<Entry> entries_;
    std::vector<Box> boxes_;
    std::vector<double> prefix_;
    std::vector<uint8_t> assignment_;
    std::vector<double> centroidSums_;
    NearestColour nearest_;
    uint32_t exactKeys_[512];
    uint32_t exactStamp_[512];
    uint32_t stamp_ = 0;
};

size_t FitPalette_ref(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColors,
                      uint32_t* palette);

}  // namespace hx::kernels
