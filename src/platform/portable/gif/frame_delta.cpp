#include "gif/frame_delta.h"

#include <cstring>

namespace hx::gif {

namespace {

// A pixel's colour as it lies in memory, alpha cleared.
inline uint32_t SourceColour(const uint8_t* p) {
    uint32_t c;
    std::memcpy(&c, p, 4);
    return c & 0x00FFFFFFu;  // little-endian RGBA: alpha is the top byte
}

}  // namespace

void FrameDelta::Code(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColours,
                      CodedFrame* coded, uint8_t* indices) {
    const size_t pixels = width * height;
    const bool whole = !known_ || width != width_ || height != height_;
    known_ = false;  // until this frame is coded
    if (whole) {
        previous_.resize(pixels);
        width_ = width;
        height_ = height;
    }
    drawn_.resize(pixels);
    gathered_.resize(pixels);

    // What changed, and the colours the palette must serve.
    size_t drawnCount = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<ptrdiff_t>(y) * stride;
        uint32_t* previous = previous_.data() + y * width;
        uint8_t* drawn = drawn_.data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            const uint32_t c = SourceColour(row + 4 * x);
            const bool changed = whole || c != previous[x];
            previous[x] = c;
            drawn[x] = changed;
            gathered_[drawnCount] = c;
            drawnCount += changed;
        }
    }

    if (drawnCount == 0) {
        coded->palette[0] = 0;
        coded->colours = 1;
        coded->transparentIndex = 0;
        coded->drawsNothing = true;
        std::memset(indices, 0, pixels);
        known_ = true;
        return;
    }

    coded->drawsNothing = false;
    maxColours = maxColours < 1 ? 1 : (maxColours > 255 ? 255 : maxColours);
    // The gathered colours read as one row of RGBA pixels.
    const size_t fitted = fitter_.Fit(reinterpret_cast<const uint8_t*>(gathered_.data()),
                                      static_cast<ptrdiff_t>(drawnCount * 4), drawnCount, 1, maxColours,
                                      coded->palette);
    if (whole) {
        coded->colours = fitted;
        coded->transparentIndex = -1;
        ditherer_.Diffuse(rgba, stride, width, height, coded->palette, fitted, indices,
                          static_cast<ptrdiff_t>(width));
        known_ = true;
        return;
    }

    const uint8_t transparent = static_cast<uint8_t>(fitted);
    coded->palette[fitted] = 0;
    coded->colours = fitted + 1;
    coded->transparentIndex = transparent;
    ditherer_.DiffuseDrawn(rgba, stride, width, height, coded->palette, fitted, drawn_.data(), transparent,
                           indices, static_cast<ptrdiff_t>(width));
    known_ = true;
}

}  // namespace hx::gif
