// Turns each frame of an animation into palette indices that draw only what
// changed: a pixel whose source colour is the one it had in the frame before
// takes the transparent index, and the frame before stays in place beneath,
// so the picture shown is the same and still areas cost almost nothing. The
// palette is fitted to the pixels that are drawn, and error diffusion runs
// over those pixels alone, so still areas never shimmer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/diffusion.h"
#include "kernels/palette_fit.h"

namespace hx::gif {

struct CodedFrame {
    uint32_t palette[256];  // 0xAARRGGBB; the transparent entry has alpha 0
    size_t colours = 0;     // entries of palette in use, the transparent one included
    int transparentIndex = -1;  // -1 when every pixel is drawn
    bool drawsNothing = false;  // no pixel changed: the frame before can simply be shown longer
};

class FrameDelta {
public:
    // Codes one frame of width x height RGBA pixels (alpha ignored; rows
    // stride bytes apart, negative to walk upward) into indices (width per
    // row), with at most maxColours drawn colours (1..255) plus the
    // transparent entry. A frame of a size other than the last one's is
    // drawn whole. Throws std::bad_alloc; the next frame is then drawn whole.
    void Code(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColours,
              CodedFrame* coded, uint8_t* indices);
    // The next frame is drawn whole, as after a frame this coder did not see.
    void Forget() { known_ = false; }

private:
    bool known_ = false;  // previous_ holds the frame before
    size_t width_ = 0, height_ = 0;
    std::vector<uint32_t> previous_;  // the last frame's source colours, 0x00RRGGBB
    std::vector<uint8_t> drawn_;      // 1 where this frame draws
    std::vector<uint32_t> gathered_;  // the drawn pixels' colours, for the fit
    kernels::PaletteFitter fitter_;
    kernels::Ditherer ditherer_;
};

}  // namespace hx::gif
