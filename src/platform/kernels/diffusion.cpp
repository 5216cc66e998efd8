#include "kernels/diffusion.h"

#include <algorithm>

namespace hx::kernels {

namespace {

inline int ClampChannel(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Squared distance from a palette colour to r, g, b.
inline int Distance(const int* colour, int r, int g, int b) {
    const int dr = r - colour[0], dg = g - colour[1], db = b - colour[2];
    return dr * dr + dg * dg + db * db;
}

// How much further (squared, summed over channels) than the nearest colour
// the colour just used may be and still be kept: on testsrc2 about 6% fewer
// bytes, the blurred difference to the source a little worse.
constexpr int kKeepTolerance = 128;

// Errors are kept in sixteenths, the Floyd-Steinberg weights being 7, 3, 5
// and 1 sixteenths. Each error row has one padding pixel at both ends so the
// edges need no tests. With a drawn mask, skipped pixels take skipIndex and
// their share of the error is dropped.
template <typename FindNearest>
void DiffuseWith(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const int (*rgb)[3],
                 const uint8_t* drawn, uint8_t skipIndex, uint8_t* indices, ptrdiff_t indexStride,
                 bool diffuse, int passedOn, std::vector<int32_t>& errors, FindNearest&& find) {
    passedOn = std::clamp(passedOn, 0, 8);
    const size_t rowLength = (width + 2) * 3;
    errors.assign(2 * rowLength, 0);
    int32_t* current = errors.data();
    int32_t* below = errors.data() + rowLength;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* src = rgba + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = indices + static_cast<ptrdiff_t>(y) * indexStride;
        const uint8_t* drawnRow = drawn ? drawn + y * width : nullptr;
        const bool forward = (y & 1) == 0;
        const ptrdiff_t step = forward ? 1 : -1;
        std::fill(below, below + rowLength, 0);
        int lastTarget = -1;
        uint8_t lastIndex = 0;
        for (size_t n = 0; n < width; ++n) {
            const size_t x = forward ? n : width - 1 - n;
            if (drawnRow && !drawnRow[x]) {
                out[x] = skipIndex;
                continue;
            }
            int32_t* e = current + (x + 1) * 3;
            int32_t* eb = below + (x + 1) * 3;
            const int r = ClampChannel(src[4 * x + 0] + ((e[0] + 8) >> 4));
            const int g = ClampChannel(src[4 * x + 1] + ((e[1] + 8) >> 4));
            const int b = ClampChannel(src[4 * x + 2] + ((e[2] + 8) >> 4));
            // Flat areas often repeat the last target exactly.
            const int target = (r << 16) | (g << 8) | b;
            if (target != lastTarget) {
                const uint8_t nearest = find(r, g, b);
                // The colour just used stays while it is nearly as close as
                // the nearest: the indices then run on for the compressor,
                // and the diffused error makes up the difference (without
                // diffusion nothing would, so the nearest is taken). A
                // colour the palette holds exactly is always taken.
                const int nearestDistance = Distance(rgb[nearest], r, g, b);
                const bool keep = lastTarget >= 0 && nearestDistance != 0 && diffuse &&
                                  Distance(rgb[lastIndex], r, g, b) <= nearestDistance + kKeepTolerance;
                if (!keep) lastIndex = nearest;
                lastTarget = target;
            }
            const uint8_t index = lastIndex;
            out[x] = index;
            // Passing on less than the whole error, rounded toward zero,
            // stops errors of a level or two from crawling over flat areas
            // as noise: the plain difference to the source improves, and the
            // indices form longer runs for the compressor, at a cost in the
            // blurred difference.
            if (!diffuse) continue;
            const int err[3] = {(r - rgb[index][0]) * passedOn / 8, (g - rgb[index][1]) * passedOn / 8,
                                (b - rgb[index][2]) * passedOn / 8};
            for (int c = 0; c < 3; ++c) {
                e[3 * step + c] += err[c] * 7;
                eb[-3 * step + c] += err[c] * 3;
                eb[c] += err[c] * 5;
                eb[3 * step + c] += err[c];
            }
        }
        std::swap(current, below);
    }
}

// Without diffusion no pixel depends on another: each takes the nearest
// colour to its own, rows in any order, the same result as DiffuseWith's
// without diffusion. A colour is looked up once a run, and the answers for
// recent colours are remembered: screen content draws a few hundred
// colours over and over.
template <typename FindNearest>
void MapNearest(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const uint8_t* drawn,
                uint8_t skipIndex, uint8_t* indices, ptrdiff_t indexStride, RecentColours& recent,
                FindNearest&& find) {
    recent.Forget();
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* src = rgba + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = indices + static_cast<ptrdiff_t>(y) * indexStride;
        const uint8_t* drawnRow = drawn ? drawn + y * width : nullptr;
        uint32_t last = 0xFFFFFFFFu;  // no colour: alpha is cleared below
        uint8_t lastIndex = 0;
        for (size_t x = 0; x < width; ++x) {
            if (drawnRow && !drawnRow[x]) {
                out[x] = skipIndex;
                continue;
            }
            const uint8_t* p = src + 4 * x;
            const uint32_t colour = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            if (colour != last) {
                uint8_t* remembered = recent.Find(colour);
                lastIndex = remembered ? *remembered : recent.Add(colour, find(p[0], p[1], p[2]));
                last = colour;
            }
            out[x] = lastIndex;
        }
    }
}

void UnpackPalette(const uint32_t* palette, size_t count, int (*rgb)[3]) {
    for (size_t i = 0; i < count; ++i) {
        rgb[i][0] = static_cast<int>((palette[i] >> 16) & 0xFF);
        rgb[i][1] = static_cast<int>((palette[i] >> 8) & 0xFF);
        rgb[i][2] = static_cast<int>(palette[i] & 0xFF);
    }
}

bool FillEmpty(size_t width, size_t height, size_t count, uint8_t* indices, ptrdiff_t indexStride) {
    if (width == 0 || height == 0) return true;
    if (count != 0) return false;
    for (size_t y = 0; y < height; ++y) std::fill_n(indices + static_cast<ptrdiff_t>(y) * indexStride, width, 0);
    return true;
}

}  // namespace

void DiffuseDrawn_ref(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const uint32_t* palette,
                      size_t count, const uint8_t* drawn, uint8_t skipIndex, uint8_t* indices,
                      ptrdiff_t indexStride, bool diffuse, int passedOn) {
    if (FillEmpty(width, height, count, indices, indexStride)) return;
    count = std::min<size_t>(count, 256);
    int rgb[256][3];
    UnpackPalette(palette, count, rgb);
    std::vector<int32_t> errors;
    DiffuseWith(rgba, stride, width, height, rgb, drawn, skipIndex, indices, indexStride, diffuse, passedOn, errors,
                [&](int r, int g, int b) { return NearestColour_ref(palette, count, r, g, b); });
}

void Ditherer::DiffuseDrawn(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height,
                            const uint32_t* palette, size_t count, const uint8_t* drawn, uint8_t skipIndex,
                            uint8_t* indices, ptrdiff_t indexStride, bool diffuse, int passedOn) {
    if (FillEmpty(width, height, count, indices, indexStride)) return;
    count = std::min<size_t>(count, 256);
    int rgb[256][3];
    UnpackPalette(palette, count, rgb);
    nearest_.Build(palette, count);
    if (!diffuse) {
        MapNearest(rgba, stride, width, height, drawn, skipIndex, indices, indexStride, recent_,
                   [this](int r, int g, int b) { return nearest_.Find(r, g, b); });
        return;
    }
    DiffuseWith(rgba, stride, width, height, rgb, drawn, skipIndex, indices, indexStride, diffuse, passedOn, errors_,
                [this](int r, int g, int b) { return nearest_.Find(r, g, b); });
}

}  // namespace hx::kernels
