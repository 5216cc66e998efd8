#include "gif/frame_delta.h"

#include <algorithm>
#include <cstring>

#include "gif/gif_blocks.h"
#include "kernels/changed_pixels.h"

namespace hx::gif {

namespace {

// The same colour as a palette holds it, 0x00RRGGBB.
inline uint32_t PaletteOrder(uint32_t source) {
    return (source & 0xFFu) << 16 | (source & 0xFF00u) | (source >> 16 & 0xFFu);
}

// Of a palette too small for the frame's exact colours, the shares (in
// 256ths) that may go to the most frequent of them.
constexpr size_t kExactShares[] = {64, 128, 192};
// The least squared error (summed over pixels and channels) a bit of colour
// table is worth.
constexpr double kErrorPerTableBit = 1.0;
// Lloyd passes over the exact colours after the split is chosen.
constexpr int kRefinePasses = 4;
// Eighths of the error diffused over a frame whose palette holds few of its
// colours: 255 entries lie close enough together that 5/8 still keeps a
// picture's averages, with each pixel nearer its own colour and longer runs
// of indices than 7/8 gives (a panned photograph: 2% fewer bytes, 0.5 dB
// more; a smooth plasma: 26% fewer, 1 dB more; the blurred difference 1 and
// 2 dB lower, still above what gifski keeps of it).
constexpr int kPassedOn = 5;

}  // namespace

void FrameDelta::Code(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColours,
                      CodedFrame* coded, uint8_t* indices, const SharedPalette* shared,
                      const OtherForms* others) {
    const size_t pixels = width * height;
    const bool whole = !known_ || width != width_ || height != height_;
    known_ = false;  // until this frame is coded
    if (whole) {
        previous_.resize(pixels);
        shown_.resize(pixels);
        width_ = width;
        height_ = height;
    }
    changed_.resize(pixels);
    gathered_.resize(pixels);

    // What changed, where, and the colours the palette must serve.
    size_t drawnCount = 0;
    size_t left = width, right = 0, top = height, bottom = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<ptrdiff_t>(y) * stride;
        uint32_t* previous = previous_.data() + y * width;
        uint8_t* changed = changed_.data() + y * width;
        const size_t before = drawnCount;
        drawnCount += kernels::GatherChangedRow(row, width, whole, previous, changed, gathered_.data() + drawnCount);
        if (drawnCount == before) continue;
        top = std::min(top, y);
        bottom = y + 1;
        size_t first = 0, last = width;
        while (!changed[first]) ++first;
        while (!changed[last - 1]) --last;
        left = std::min(left, first);
        right = std::max(right, last);
    }

    if (drawnCount == 0) {
        coded->palette[0] = 0;
        coded->colours = 1;
        coded->transparentIndex = 0;
        coded->left = coded->top = 0;
        coded->width = coded->height = 1;
        coded->changed = false;
        coded->shared = shared && shared->colours >= 2;  // then no table of its own either
        if (coded->shared) coded->transparentIndex = static_cast<int>(shared->colours - 1);
        indices[0] = static_cast<uint8_t>(coded->transparentIndex);
        known_ = true;
        return;
    }
    coded->changed = true;
    coded->shared = false;
    coded->hasOtherForms = false;
    coded->left = left;
    coded->top = top;
    coded->width = right - left;
    coded->height = bottom - top;

    maxColours = maxColours < 1 ? 1 : (maxColours > 255 ? 255 : maxColours);
    const uint8_t* corner = rgba + static_cast<ptrdiff_t>(top) * stride + static_cast<ptrdiff_t>(4 * left);
    bool mostlyExact = false;
    if (whole) {
        const size_t fitted = FitPalette(drawnCount, maxColours, coded->palette, &mostlyExact);
        coded->colours = fitted;
        coded->transparentIndex = -1;
        ditherer_.DiffuseDrawn(rgba, stride, width, height, coded->palette, fitted, nullptr, 0, indices,
                               static_cast<ptrdiff_t>(width), !mostlyExact, kPassedOn);
        // What the picture shows, and the error it was drawn with per bit
        // of its indices: the rate at which this recording trades error
        // for bytes.
        double error = 0;
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* row = rgba + static_cast<ptrdiff_t>(y) * stride;
            for (size_t x = 0; x < width; ++x) {
                const size_t i = y * width + x;
                const uint32_t c = coded->palette[indices[i]] & 0x00FFFFFFu;
                shown_[i] = c;
                const int dr = row[4 * x] - static_cast<int>(c >> 16);
                const int dg = row[4 * x + 1] - static_cast<int>(c >> 8 & 0xFF);
                const int db = row[4 * x + 2] - static_cast<int>(c & 0xFF);
                error += dr * dr + dg * dg + db * db;
            }
        }
        errorPerBit_ = error / (static_cast<double>(pixels) * (ColourTableBits(fitted) + 1));
        shownExact_ = error == 0;
        known_ = true;
        return;
    }

    const size_t fitted = FitPalette(drawnCount, maxColours, coded->palette, &mostlyExact);
    // Drawn colours the palette holds all of are stored exactly.
    const bool exact = counted_ && frequent_.ByCount().size() <= maxColours;
    // The shared palette serves where what it loses in error is worth less
    // than the table of its own the frame would carry, at the rate the
    // frame's own fit and the last whole frame trade error for bits (a
    // recording of photographs pays more error for a byte than one of a
    // screen, whose colours are all but exact). While the picture shown is
    // exact and this frame would be too, it must lose nothing: a recording
    // of frames of at most 255 colours stays exact.
    if (shared && shared->colours >= 2 && counted_) {
        const double own = MappingError(coded->palette, fitted);
        const double lost = MappingError(shared->palette, shared->colours - 1) - own;
        const double tableBits = 24.0 * (size_t{2} << ColourTableBits(fitted + 1));
        // The index bits the drawn pixels cost at most.
        const double indexBits = static_cast<double>(drawnCount) * (ColourTableBits(fitted + 1) + 1);
        const double worth = shownExact_ && exact ? 0 : std::max({kErrorPerTableBit, own / indexBits, errorPerBit_});
        if (lost <= worth * tableBits) {
            shownExact_ = shownExact_ && exact && lost == 0;
            std::copy(shared->palette, shared->palette + shared->colours, coded->palette);
            coded->colours = shared->colours;
            coded->transparentIndex = static_cast<int>(shared->colours - 1);
            coded->shared = true;
            MapDrawn(corner, stride, coded, indices, false, others);
            known_ = true;
            return;
        }
    }
    shownExact_ = shownExact_ && exact;
    const uint8_t transparent = static_cast<uint8_t>(fitted);
    coded->palette[fitted] = 0;
    coded->colours = fitted + 1;
    coded->transparentIndex = transparent;
    MapDrawn(corner, stride, coded, indices, !mostlyExact, others);
    known_ = true;
}

void FrameDelta::MapDrawn(const uint8_t* corner, ptrdiff_t stride, CodedFrame* coded, uint8_t* indices,
                          bool diffuse, const OtherForms* others) {
    drawn_.resize(coded->width * coded->height);
    for (size_t y = 0; y < coded->height; ++y)
        std::memcpy(drawn_.data() + y * coded->width, changed_.data() + (coded->top + y) * width_ + coded->left,
                    coded->width);
    const uint8_t transparent = static_cast<uint8_t>(coded->transparentIndex);
    ditherer_.DiffuseDrawn(corner, stride, coded->width, coded->height, coded->palette, coded->colours - 1,
                           drawn_.data(), transparent, indices, static_cast<ptrdiff_t>(coded->width), diffuse,
                           kPassedOn);
    JoinRuns(*coded, indices, others);
    coded->hasOtherForms = others != nullptr;
}

size_t FrameDelta::FitPalette(size_t drawnCount, size_t maxColours, uint32_t* palette, bool* mostlyExact) {
    *mostlyExact = false;
    // The gathered colours read as one row of RGBA pixels.
    const size_t plain = fitter_.Fit(reinterpret_cast<const uint8_t*>(gathered_.data()),
                                     static_cast<ptrdiff_t>(drawnCount * 4), drawnCount, 1, maxColours, palette);
    counted_ = frequent_.Count(gathered_.data(), drawnCount);
    if (!counted_) return plain;
    const auto& byCount = frequent_.ByCount();
    if (byCount.size() <= maxColours) {
        *mostlyExact = true;  // the fitter gave every colour its entry
        return plain;
    }
    // A few exact entries for the most frequent colours, the rest fitted to
    // the other pixels: each split is tried, and the one that maps the
    // frame's colours with the least squared error is kept.
    double bestError = MappingError(palette, plain);
    size_t best = plain;
    uint32_t candidate[256];
    for (size_t exact : kExactShares) {
        exact = exact * maxColours / 256;
        if (exact == 0 || exact >= maxColours || byCount[exact - 1].count < 2) continue;
        for (size_t i = 0; i < exact; ++i) candidate[i] = 0xFF000000u | PaletteOrder(byCount[i].rgb);
        // The other pixels' colours, as many times as they occur.
        rest_.clear();
        for (size_t i = exact; i < byCount.size(); ++i) rest_.insert(rest_.end(), byCount[i].count, byCount[i].rgb);
        const size_t n = exact + fitter_.Fit(reinterpret_cast<const uint8_t*>(rest_.data()),
                                             static_cast<ptrdiff_t>(rest_.size() * 4), rest_.size(), 1,
                                             maxColours - exact, candidate + exact);
        const double error = MappingError(candidate, n);
        if (error < bestError) {
            bestError = error;
            best = n;
            std::copy(candidate, candidate + n, palette);
        }
    }
    for (int pass = 0; pass < kRefinePasses; ++pass)
        if (!Refine(palette, best)) break;
    size_t exactPixels = 0;
    MappingError(palette, best, &exactPixels);
    *mostlyExact = 2 * exactPixels >= drawnCount;
    return best;
}

bool FrameDelta::Refine(uint32_t* palette, size_t count) {
    nearest_.Build(palette, count);
    double sums[256][4] = {};
    for (const FrequentColours::Colour& c : frequent_.ByCount()) {
        const int r = static_cast<int>(c.rgb & 0xFF), g = static_cast<int>(c.rgb >> 8 & 0xFF),
                  b = static_cast<int>(c.rgb >> 16 & 0xFF);
        double* sum = sums[nearest_.Find(r, g, b)];
        sum[0] += c.count;
        sum[1] += static_cast<double>(c.count) * r;
        sum[2] += static_cast<double>(c.count) * g;
        sum[3] += static_cast<double>(c.count) * b;
    }
    bool moved = false;
    for (size_t j = 0; j < count; ++j) {
        if (sums[j][0] <= 0) continue;
        const auto channel = [&](int k) { return static_cast<uint32_t>(sums[j][k] / sums[j][0] + 0.5); };
        const uint32_t mean = 0xFF000000u | channel(1) << 16 | channel(2) << 8 | channel(3);
        moved |= mean != palette[j];
        palette[j] = mean;
    }
    return moved;
}

double FrameDelta::MappingError(const uint32_t* palette, size_t count, size_t* exactPixels) {
    nearest_.Build(palette, count);
    double error = 0;
    size_t exact = 0;
    for (const FrequentColours::Colour& c : frequent_.ByCount()) {
        const int r = static_cast<int>(c.rgb & 0xFF), g = static_cast<int>(c.rgb >> 8 & 0xFF),
                  b = static_cast<int>(c.rgb >> 16 & 0xFF);
        const uint8_t i = nearest_.Find(r, g, b);
        const int dr = r - nearest_.Red(i), dg = g - nearest_.Green(i), db = b - nearest_.Blue(i);
        error += static_cast<double>(c.count) * (dr * dr + dg * dg + db * db);
        if (dr == 0 && dg == 0 && db == 0) exact += c.count;
    }
    if (exactPixels) *exactPixels = exact;
    return error;
}

void FrameDelta::JoinRuns(const CodedFrame& coded, uint8_t* indices, const OtherForms* others) {
    const int transparent = coded.transparentIndex;
    // Entries other than the transparent one, to find the one a pixel shows.
    nearest_.Build(coded.palette, coded.colours - 1);
    int last = -1;
    for (size_t y = 0; y < coded.height; ++y) {
        uint32_t* shown = shown_.data() + (coded.top + y) * width_ + coded.left;
        const uint8_t* drawn = drawn_.data() + y * coded.width;
        uint8_t* out = indices + y * coded.width;
        // Whether index shows at x what the frame must show there: a drawn
        // pixel's chosen colour, or what an undrawn one already shows.
        const auto fits = [&](int index, size_t x) {
            const uint32_t wanted = drawn[x] ? coded.palette[out[x]] & 0x00FFFFFFu : shown[x];
            if (index == transparent) return !drawn[x] || wanted == shown[x];
            return (coded.palette[index] & 0x00FFFFFFu) == wanted;
        };
        const auto runOf = [&](int index, size_t x) {
            size_t n = 0;
            while (x + n < coded.width && fits(index, x + n)) ++n;
            return n;
        };
        for (size_t x = 0; x < coded.width; ++x) {
            int index = drawn[x] ? out[x] : transparent;
            if (last >= 0 && last != index && fits(last, x)) {
                index = last;
            } else if (last != index) {
                // A new run starts: of what may stand here, take the one
                // that runs on furthest.
                int other = -1;
                if (!drawn[x]) {
                    const uint32_t c = shown[x];
                    const uint8_t k = nearest_.Find(static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xFF),
                                                    static_cast<int>(c & 0xFF));
                    if ((coded.palette[k] & 0x00FFFFFFu) == c) other = k;
                } else if (fits(transparent, x)) {
                    other = transparent;
                }
                if (other >= 0 && runOf(other, x) > runOf(index, x)) index = other;
            }
            out[x] = static_cast<uint8_t>(index);
            last = index;
        }
        // What the frame shows, once the row's choices are made (and where
        // it shows what it showed before, the transparent index serves too).
        uint8_t* clear = others ? others->mostTransparent + y * coded.width : nullptr;
        uint8_t* solid = others ? others->leastTransparent + y * coded.width : nullptr;
        uint32_t lookedUp = 0xFFFFFFFFu;  // the last colour looked up, and its index
        int lookedUpIndex = transparent;
        for (size_t x = 0; x < coded.width; ++x) {
            const bool keeps = out[x] == transparent || (coded.palette[out[x]] & 0x00FFFFFFu) == shown[x];
            if (clear) {
                clear[x] = keeps ? static_cast<uint8_t>(transparent) : out[x];
                if (out[x] != transparent) {
                    solid[x] = out[x];
                } else {
                    const uint32_t c = shown[x];
                    if (c != lookedUp) {
                        const uint8_t k = nearest_.Find(static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xFF),
                                                        static_cast<int>(c & 0xFF));
                        lookedUp = c;
                        lookedUpIndex = (coded.palette[k] & 0x00FFFFFFu) == c ? k : transparent;
                    }
                    solid[x] = static_cast<uint8_t>(lookedUpIndex);
                }
            }
            if (!keeps) shown[x] = coded.palette[out[x]] & 0x00FFFFFFu;
        }
    }
}

}  // namespace hx::gif
