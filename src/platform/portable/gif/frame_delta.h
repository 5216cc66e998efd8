// Turns each frame of an animation into palette indices that draw only what
// changed: a pixel whose source colour is the one it had in the frame before
// is left as it is shown, and the frame before stays in place beneath, so
// still areas cost almost nothing. Only the bounding rectangle of the
// changed pixels is coded; inside it, a pixel left as shown takes the
// transparent index, or the index of the colour it already shows where that
// continues the run before it, which compresses better and looks the same.
// Beside those indices a frame may also be given in two other forms that
// show the same picture: its most transparent (every pixel that keeps what
// it shows takes the transparent index: where still areas are many, the
// transparent index's runs repeat and the compressor learns them once for
// all) and its least transparent (such a pixel takes the entry of the
// colour it shows, where the palette holds it: a flat background stays one
// colour around what moves). The writer keeps whichever codes smallest.
// The palette is fitted to the pixels that are drawn (exact entries for the
// most frequent colours where that maps them with less error), or is the
// shared one where that is worth its error; error diffusion runs over the
// drawn pixels alone, so still areas never shimmer, and not at all where
// the palette holds most of their colours exactly (screen content).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif/frequent_colours.h"
#include "kernels/diffusion.h"
#include "kernels/palette_fit.h"

namespace hx::gif {

// Room for a frame's other forms (width x height indices each), or null.
struct OtherForms {
    uint8_t* mostTransparent = nullptr;
    uint8_t* leastTransparent = nullptr;
};

struct CodedFrame {
    uint32_t palette[256];  // 0xAARRGGBB; the transparent entry has alpha 0
    size_t colours = 0;     // entries of palette in use, the transparent one included
    int transparentIndex = -1;  // -1 when every pixel is drawn
    // The rectangle the indices cover (width per row), within the frame.
    size_t left = 0, top = 0, width = 0, height = 0;
    // False when no pixel differs from the frame before: the frame is then
    // one transparent pixel, the smallest image a GIF can hold.
    bool changed = true;
    // True when palette is the shared one given to Code (no table of its own).
    bool shared = false;
    // True when Code also wrote the frame's other forms.
    bool hasOtherForms = false;
};

// A palette every frame may use (a GIF's global colour table): colours
// entries, of which the last is the transparent one.
struct SharedPalette {
    uint32_t palette[256];
    size_t colours = 0;
};

class FrameDelta {
public:
    // Codes one frame of width x height RGBA pixels (alpha ignored; rows
    // stride bytes apart, negative to walk upward) into indices (room for
    // width x height), with at most maxColours drawn colours (1..255) plus
    // the transparent entry. A frame of a size other than the last one's is
    // drawn whole. Throws std::bad_alloc; the next frame is then drawn whole.
    // A frame whose drawn colours are all in shared (when given) uses it and
    // needs no table of its own: the same picture in fewer bytes.
    // Where others is given and the frame has a transparent index, they
    // receive the frame's other forms; coded->hasOtherForms then says so.
    void Code(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColours,
              CodedFrame* coded, uint8_t* indices, const SharedPalette* shared = nullptr,
              const OtherForms* others = nullptr);
    // The next frame is drawn whole, as after a frame this coder did not see.
    void Forget() { known_ = false; }

private:
    // Fills palette[0..n) for the drawn pixels' colours; returns n and
    // whether at least half the drawn pixels find their own colour in it
    // (they are then mapped without diffusion).
    size_t FitPalette(size_t drawnCount, size_t maxColours, uint32_t* palette, bool* mostlyExact);
    // Maps the rectangle's drawn pixels to coded's palette (its last entry
    // the transparent one) and joins the runs.
    void MapDrawn(const uint8_t* corner, ptrdiff_t stride, CodedFrame* coded, uint8_t* indices, bool diffuse,
                  const OtherForms* others);
    // The squared error of mapping the counted colours to their nearest
    // entries of palette[0..count), and how many pixels it maps exactly.
    double MappingError(const uint32_t* palette, size_t count, size_t* exactPixels = nullptr);
    // One Lloyd pass over the counted colours: each entry moves to the mean
    // of the colours nearest it. False when none moved.
    bool Refine(uint32_t* palette, size_t count);
    // Lets pixels left as shown take the index before them where it shows
    // their colour, and drawn pixels that come out as shown stay transparent
    // after a transparent run; then records what the frame shows. Where
    // others are given, writes the other forms there too.
    void JoinRuns(const CodedFrame& coded, uint8_t* indices, const OtherForms* others);

    bool known_ = false;  // previous_ and shown_ hold the frame before
    double errorPerBit_ = 0;  // of the last frame drawn whole
    bool shownExact_ = false;  // the picture shown is the source's, every pixel
    bool counted_ = false;     // frequent_ holds the drawn colours of this frame
    size_t width_ = 0, height_ = 0;
    std::vector<uint32_t> previous_;  // the last frame's source colours, 0x00RRGGBB
    std::vector<uint32_t> shown_;     // what the decoder shows, 0x00RRGGBB
    std::vector<uint8_t> changed_;    // 1 where this frame's source differs, the whole frame
    std::vector<uint8_t> drawn_;      // the same over the rectangle only
    std::vector<uint32_t> gathered_;  // the drawn pixels' colours, for the fit
    std::vector<uint32_t> rest_;      // those not given an exact entry
    FrequentColours frequent_;
    kernels::PaletteFitter fitter_;
    kernels::NearestColour nearest_;
    kernels::Ditherer ditherer_;
};

}  // namespace hx::gif
