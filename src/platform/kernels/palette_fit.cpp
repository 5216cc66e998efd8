/*
 * Reduces an image to a small palette in stages, each run only if the one before did not settle
 * the matter: an exact count of colours, a histogram, a split of its bins into boxes, and a
 * refinement of the box means. The histogram leaves its result in entries_ and touched_, which run
 * in parallel: touched_[i] is the bin number of entries_[i]. Boxes are index ranges into both, so
 * the stages must run in this order and any reordering must move the two together.
 */
#include "kernels/palette_fit.h"

#include <algorithm>
#include <cstring>

namespace hx::kernels {

namespace {

// Six bits per channel give 64 levels an axis and 262144 bins in all.
constexpr int kBinBits = 6;
constexpr int kBinShift = 8 - kBinBits;
constexpr size_t kBinCount = size_t{1} << (3 * kBinBits);
constexpr int kLevels = 1 << kBinBits;
// A power of two, so the probe can wrap with a mask, and twice the 256 colours the table may have
// to hold, so a probe always meets a free slot.
constexpr size_t kExactSlots = 512;
constexpr int kRefinePasses = 4;
// A bin's channel sums stay in 32 bits while it holds at most this many pixels.
constexpr size_t kMaxSampledPixels = 0xFFFFFFFFu / 255;

// Each channel must already be in 0..255, or it would spill into its neighbour's bits.
inline uint32_t PackColour(int r, int g, int b) {
    return 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// The cast truncates, so adding a half rounds to nearest: 127.5 becomes 128.
inline int RoundChannel(double v) {
    const int i = static_cast<int>(v + 0.5);
    return i < 0 ? 0 : (i > 255 ? 255 : i);
}

// Axis 0 is red, in the top bits. Bin 4227 is 1 * 4096 + 2 * 64 + 3, so axes 0, 1 and 2 give 1, 2
// and 3.
inline int BinCoordinate(uint32_t bin, int axis) {
    return static_cast<int>((bin >> ((2 - axis) * kBinBits)) & (kLevels - 1));
}

// Weight, sums and sums of squares of a set of colours, for its squared error.
struct Moments {
    double w = 0, s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    void Add(const float* c, double weight) {
        w += weight;
        for (int a = 0; a < 3; ++a) {
            s[a] += weight * c[a];
            q[a] += weight * c[a] * c[a];
        }
    }
    void Add(const Moments& m) {
        w += m.w;
        for (int a = 0; a < 3; ++a) {
            s[a] += m.s[a];
            q[a] += m.q[a];
        }
    }
    // Gives the weighted squared distance to the mean without revisiting the colours. On one axis,
    // values 10 and 20 of weight 1 have q 500, s 30 and w 2, so 500 - 900 / 2 = 50, which is 25
    // for each. Rounding can push the result slightly below zero, hence the clamp.
    double Error() const {
        if (w <= 0) return 0;
        double e = 0;
        for (int a = 0; a < 3; ++a) e += q[a] - s[a] * s[a] / w;
        return e > 0 ? e : 0;
    }
    // m must be a part of this set; the result describes the rest.
    Moments Minus(const Moments& m) const {
        Moments r;
        r.w = w - m.w;
        for (int a = 0; a < 3; ++a) {
            r.s[a] = s[a] - m.s[a];
            r.q[a] = q[a] - m.q[a];
        }
        return r;
    }
};

}  // namespace

// Zeroes both arrays. ExactColours raises the stamp to 1 before its first lookup, so no slot
// starts out looking occupied.
PaletteFitter::PaletteFitter() : exactKeys_(), exactStamp_() {}

size_t PaletteFitter::Fit(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColors,
                          uint32_t* palette) {
    return FitWith(false, rgba, stride, width, height, maxColors, palette);
}

// Differs from Fit only in Refine, which searches the palette by brute force instead of through
// the grid.
size_t FitPalette_ref(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, size_t maxColors,
                      uint32_t* palette) {
    PaletteFitter fitter;
    return fitter.FitWith(true, rgba, stride, width, height, maxColors, palette);
}

size_t PaletteFitter::FitWith(bool reference, const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height,
                              size_t maxColors, uint32_t* palette) {
    // The cap keeps palette indices within the 8 bits that assignment_ stores.
    if (rgba == nullptr || palette == nullptr || width == 0 || height == 0 || maxColors == 0) return 0;
    maxColors = std::min<size_t>(maxColors, 256);

    // A failed attempt has already written colours to palette; the later stages overwrite them.
    const size_t exact = ExactColours(rgba, stride, width, height, maxColors, palette);
    if (exact != 0) return exact;

    GatherHistogram(rgba, stride, width, height);
    // There can be more distinct colours than allowed and yet few enough bins, when many shades
    // share a bin. Each bin's mean then becomes a colour and no split is needed.
    if (entries_.size() <= maxColors) {
        for (size_t i = 0; i < entries_.size(); ++i)
            palette[i] = PackColour(RoundChannel(entries_[i].c[0]), RoundChannel(entries_[i].c[1]),
                                    RoundChannel(entries_[i].c[2]));
        return entries_.size();
    }
    SplitBoxes(maxColors);
    return Refine(reference, palette);
}

// Returns the number of distinct colours, or 0 once there are more than
// maxColors of them.
size_t PaletteFitter::ExactColours(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height,
                                   size_t maxColors, uint32_t* palette) {
    // A slot counts as occupied only if it carries the current stamp, so raising the stamp empties
    // the table without clearing it. When the counter wraps to 0, stamps from old calls could
    // match again, so they are wiped.
    if (++stamp_ == 0) {
        std::memset(exactStamp_, 0, sizeof exactStamp_);
        stamp_ = 1;
    }
    size_t n = 0;
    // Keys have 24 bits, so this value matches no pixel and the first one is always looked up.
    uint32_t last = 0xFFFFFFFFu;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* p = rgba + static_cast<ptrdiff_t>(y) * stride;
        for (size_t x = 0; x < width; ++x, p += 4) {
            const uint32_t key = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            if (key == last) continue;
            last = key;
            // The product wraps at 32 bits and its top 9 bits select one of the 512 slots.
            size_t slot = (key * 0x9E3779B1u) >> 23;
            while (exactStamp_[slot] == stamp_ && exactKeys_[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
            if (exactStamp_[slot] == stamp_) continue;
            // Tested only for a new colour, so an image with exactly maxColors of them still
            // succeeds.
            if (n == maxColors) return 0;
            exactStamp_[slot] = stamp_;
            exactKeys_[slot] = key;
            palette[n++] = 0xFF000000u | key;
        }
    }
    return n;
}

void PaletteFitter::GatherHistogram(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height) {
    // Room for every bin up front: counting below cannot fail half-way and
    // leave bins counted that the next frame would find.
    if (touched_.capacity() < kBinCount) touched_.reserve(kBinCount);
    // Filled with zeros only once; later calls rely on the previous one having reset every bin it
    // touched.
    if (bins_.empty()) bins_.assign(kBinCount, Bin{0, {0, 0, 0}});
    // Very large frames are sampled by rows so the bin sums cannot overflow.
    const size_t rowsAllowed = std::max<size_t>(1, kMaxSampledPixels / width);
    // Rounds up so that the rows visited never exceed rowsAllowed. At width 4096 that is 4112
    // rows, so a height of 10000 gives step 3 and 3334 rows.
    const size_t rowStep = (height + rowsAllowed - 1) / rowsAllowed;
    // Matters only when a single row is over the limit; then one row is read, and only in part.
    const size_t columns = std::min(width, kMaxSampledPixels);
    touched_.clear();
    for (size_t y = 0; y < height; y += rowStep) {
        const uint8_t* p = rgba + static_cast<ptrdiff_t>(y) * stride;
        for (size_t x = 0; x < columns; ++x, p += 4) {
            const uint32_t bin = static_cast<uint32_t>(p[0] >> kBinShift) << (2 * kBinBits) |
                                 static_cast<uint32_t>(p[1] >> kBinShift) << kBinBits |
                                 static_cast<uint32_t>(p[2] >> kBinShift);
            Bin& b = bins_[bin];
            // A zero count means the bin is new, so each bin is listed once.
            if (b.count == 0) touched_.push_back(bin);
            ++b.count;
            b.sum[0] += p[0];
            b.sum[1] += p[1];
            b.sum[2] += p[2];
        }
    }
    // Bins in colour order, so the result does not depend on pixel order.
    std::sort(touched_.begin(), touched_.end());
    try {
        entries_.resize(touched_.size());
    } catch (...) {
        for (uint32_t bin : touched_) bins_[bin] = Bin{0, {0, 0, 0}};
        throw;
    }
    for (size_t i = 0; i < touched_.size(); ++i) {
        Bin& b = bins_[touched_[i]];
        // A listed bin holds at least one pixel, so this never divides by zero.
        const float inv = 1.0f / static_cast<float>(b.count);
        entries_[i] = Entry{{static_cast<float>(b.sum[0]) * inv, static_cast<float>(b.sum[1]) * inv,
                             static_cast<float>(b.sum[2]) * inv},
                            static_cast<float>(b.count)};
        b = Bin{0, {0, 0, 0}};
    }
}

// Splits the bins into maxColors boxes, always cutting the box with the
// largest squared error at the plane (along any axis) that leaves the least
// error in the two halves.
void PaletteFitter::SplitBoxes(size_t maxColors) {
    auto errorOf = [this](size_t begin, size_t end) {
        Moments m;
        for (size_t i = begin; i < end; ++i) m.Add(entries_[i].c, entries_[i].weight);
        return m.Error();
    };
    boxes_.clear();
    boxes_.push_back(Box{0, entries_.size(), errorOf(0, entries_.size())});
    // One running summary per axis and level. Summing the box into these once lets all 63 cuts on
    // an axis be judged without going over its entries again.
    Moments levels[3][kLevels];
    while (boxes_.size() < maxColors) {
        size_t pick = boxes_.size();
        // A pick equal to the number of boxes means none was found. Boxes of one bin are passed
        // over, and on equal errors the earlier box wins.
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i].end - boxes_[i].begin > 1 && (pick == boxes_.size() || boxes_[i].error > boxes_[pick].error))
                pick = i;
        if (pick == boxes_.size()) break;
        const Box box = boxes_[pick];

        for (auto& axis : levels)
            for (auto& m : axis) m = Moments();
        Moments total;
        for (size_t i = box.begin; i < box.end; ++i) {
            const Entry& e = entries_[i];
            for (int a = 0; a < 3; ++a) levels[a][BinCoordinate(touched_[i], a)].Add(e.c, e.weight);
            total.Add(e.c, e.weight);
        }
        int bestAxis = -1, bestCut = 0;
        double bestError = 0;
        for (int a = 0; a < 3; ++a) {
            Moments below;
            // A cut of c puts levels 0 to c - 1 below and the rest above.
            for (int cut = 1; cut < kLevels; ++cut) {
                below.Add(levels[a][cut - 1]);
                // Skips cuts that would leave one side empty.
                if (below.w <= 0 || below.w >= total.w) continue;
                const Moments above = total.Minus(below);
                if (above.w <= 0) continue;
                const double err = below.Error() + above.Error();
                // The strict comparison keeps the first axis and lowest cut on a tie, which makes
                // the result repeatable.
                if (bestAxis < 0 || err < bestError) {
                    bestAxis = a;
                    bestCut = cut;
                    bestError = err;
                }
            }
        }
        if (bestAxis < 0) {
            boxes_[pick].error = 0;  // cannot be cut; never pick it again
            boxes_[pick].end = boxes_[pick].begin + 1;
            continue;
        }
        // Partition entries and their bin numbers together.
        size_t mid = box.begin;
        // Entries below the cut are swapped to the front, so mid ends as the first index of the
        // upper half. Both halves are non-empty, because the chosen cut had weight on each side.
        for (size_t i = box.begin; i < box.end; ++i) {
            if (BinCoordinate(touched_[i], bestAxis) < bestCut) {
                std::swap(entries_[i], entries_[mid]);
                std::swap(touched_[i], touched_[mid]);
                ++mid;
            }
        }
        // The lower half replaces the picked box and the upper one is appended, so each cut adds
        // exactly one box.
        boxes_[pick] = Box{box.begin, mid, errorOf(box.begin, mid)};
        boxes_.push_back(Box{mid, box.end, errorOf(mid, box.end)});
    }
}

// Lloyd passes over the bins: each bin goes to its nearest palette colour,
// each colour moves to the weighted mean of its bins.
size_t PaletteFitter::Refine(bool reference, uint32_t* palette) {
    const size_t k = boxes_.size();
    // Four sums per colour: the weight, then weighted red, green and blue.
    centroidSums_.assign(4 * k, 0.0);
    for (size_t j = 0; j < k; ++j) {
        Moments m;
        for (size_t i = boxes_[j].begin; i < boxes_[j].end; ++i) m.Add(entries_[i].c, entries_[i].weight);
        palette[j] = PackColour(RoundChannel(m.s[0] / m.w), RoundChannel(m.s[1] / m.w), RoundChannel(m.s[2] / m.w));
    }
    // Starting from the box membership lets the first pass already tell whether any bin changes
    // colour.
    assignment_.assign(entries_.size(), 0);
    for (size_t j = 0; j < k; ++j)
        for (size_t i = boxes_[j].begin; i < boxes_[j].end; ++i) assignment_[i] = static_cast<uint8_t>(j);

    for (int pass = 0; pass < kRefinePasses; ++pass) {
        // The palette moved in the last pass, so the grid is stale. Build takes a copy, so palette
        // can be rewritten further down.
        if (!reference) nearest_.Build(palette, k);
        std::fill(centroidSums_.begin(), centroidSums_.end(), 0.0);
        size_t changed = 0;
        double worstError = -1;
        size_t worstEntry = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            // The search takes whole channel values, but the sums below use the unrounded means,
            // so rounding does not build up in the new colours.
            const int r = RoundChannel(e.c[0]), g = RoundChannel(e.c[1]), b = RoundChannel(e.c[2]);
            const uint8_t j = reference ? NearestColour_ref(palette, k, r, g, b) : nearest_.Find(r, g, b);
            if (j != assignment_[i]) ++changed;
            assignment_[i] = j;
            double* sums = &centroidSums_[4 * j];
            sums[0] += e.weight;
            sums[1] += e.weight * e.c[0];
            sums[2] += e.weight * e.c[1];
            sums[3] += e.weight * e.c[2];
            const int dr = r - static_cast<int>((palette[j] >> 16) & 0xFF);
            const int dg = g - static_cast<int>((palette[j] >> 8) & 0xFF);
            const int db = b - static_cast<int>(palette[j] & 0xFF);
            // Weighted by pixel count, so a bin of 100 pixels at squared distance 4 outranks a
            // single pixel at 300.
            const double err = e.weight * (dr * dr + dg * dg + db * db);
            if (err > worstError) {
                worstError = err;
                worstEntry = i;
            }
        }
        // With no bin reassigned, the colours in use would only get the same means again, apart
        // from rounding.
        if (changed == 0) break;
        bool relocated = false;
        for (size_t j = 0; j < k; ++j) {
            const double* sums = &centroidSums_[4 * j];
            if (sums[0] > 0) {
                // The sums come from the assignments just made, so palette must not change until
                // every entry has been assigned.
                palette[j] = PackColour(RoundChannel(sums[1] / sums[0]), RoundChannel(sums[2] / sums[0]),
                                        RoundChannel(sums[3] / sums[0]));
            } else if (!relocated && worstError > 0) {
                // An unused colour goes where the error is largest.
                const Entry& e = entries_[worstEntry];
                palette[j] = PackColour(RoundChannel(e.c[0]), RoundChannel(e.c[1]), RoundChannel(e.c[2]));
                // Only one colour moves per pass: there is a single worst entry, and a second
                // colour sent there would be a duplicate. Other unused colours keep their value.
                relocated = true;
            }
        }
    }
    // Colours that no bin uses still count, so the result is the number of boxes.
    return k;
}

}  // namespace hx::kernels
