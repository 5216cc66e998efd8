// Palette mapping with Floyd-Steinberg error diffusion in serpentine order.
// Each pixel's target is its colour plus the diffused error, clamped to
// 0..255; it takes the palette colour nearest the target, or the colour
// last taken in its row while that is nearly as close, so indices run on.
// The error passed on is measured from the clamped target to the colour
// taken, so it never grows past one channel's range, and is damped: to 7/8
// unless told otherwise.
// An image whose colours are all in the palette maps exactly. Alpha is
// ignored. Either stride may be negative (rows walk upward). count is at
// most 256; an empty palette maps to 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/nearest_colour.h"
#include "kernels/recent_colours.h"

namespace hx::kernels {

// Eighths of a pixel's error passed on to its neighbours: 7 keeps the local
// averages of a ramp even over a palette of a few greys. Less leaves more
// of each pixel's own colour (a smaller plain difference to the source, and
// longer runs for a compressor), and keeps the averages less well.
constexpr int kFullDiffusion = 7;

class Ditherer {
public:
    // Maps the pixels whose drawn[] byte (width per row, tightly packed) is
    // non-zero; the others get skipIndex. A null drawn draws every pixel.
    // Error neither leaves nor enters a skipped pixel: what would fall on
    // one is dropped, so pixels that are not drawn cannot pass on noise.
    // Without diffuse no error is passed on and each pixel takes its
    // nearest colour, which suits screen content, whose palette holds most
    // pixels' colours exactly: there the error of the few that are not
    // would only speckle the flat areas around them. passedOn (0..8) is the
    // eighths of the error diffused. Reuses its error rows and search grid
    // between calls; throws std::bad_alloc when they cannot grow.
    void DiffuseDrawn(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const uint32_t* palette,
                      size_t count, const uint8_t* drawn, uint8_t skipIndex, uint8_t* indices,
                      ptrdiff_t indexStride, bool diffuse = true, int passedOn = kFullDiffusion);

private:
    NearestColour nearest_;
    RecentColours recent_;
    std::vector<int32_t> errors_;
};

void DiffuseDrawn_ref(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const uint32_t* palette,
                      size_t count, const uint8_t* drawn, uint8_t skipIndex, uint8_t* indices,
                      ptrdiff_t indexStride, bool diffuse = true, int passedOn = kFullDiffusion);

}  // namespace hx::kernels
