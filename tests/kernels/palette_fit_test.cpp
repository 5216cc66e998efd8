// Palette fitting: lossless for images with few colours, close on smooth
// images, and a pure function of the pixels however the fitter was used
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/nearest_colour.h"
#include "kernels/palette_fit.h"

namespace {

using hx::kernels::FitPalette_ref;
using hx::kernels::PaletteFitter;
using kernel_test::Rgb;

// Pixels are four bytes in the order red, green, blue, alpha, and rows follow each other without
// padding, so the stride is width * 4. It is signed so that a test can negate it and walk the rows
// from the last one up.
struct Image {
    size_t width, height;
    std::vector<uint8_t> rgba;
    ptrdiff_t stride() const { return static_cast<ptrdiff_t>(width * 4); }
    void Set(size_t x, size_t y, uint32_t rgb, uint8_t alpha) {
        // The colour uses the layout that Rgb builds. Its top byte is dropped and alpha comes from
        // the separate argument. In an image 5 wide, pixel (1, 2) starts at byte (2 * 5 + 1) * 4 =
        // 44.
        uint8_t* p = &rgba[(y * width + x) * 4];
        p[0] = static_cast<uint8_t>(rgb >> 16);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb);
        p[3] = alpha;
    }
};

Image MakeImage(size_t w, size_t h) { return Image{w, h, std::vector<uint8_t>(w * h * 4)}; }

// Pixels drawn at random from `colours` distinct colours (each used at least
// once), with random alpha that must not matter.
Image FewColours(size_t w, size_t h, size_t colours, uint32_t seed, std::set<uint32_t>* used) {
    // Needs at least one colour, because the modulo below divides by the list's size, and at least
    // as many pixels as colours, or `used` would name colours the image lacks.
    std::mt19937 rng(seed);
    // A set drops repeated draws, so the loop runs on until exactly `colours` different values
    // exist. Rgb sets the top byte to 0xFF, which lets the set be compared directly with opaque
    // palette entries.
    std::set<uint32_t> chosen;
    while (chosen.size() < colours) chosen.insert(Rgb(rng() & 255, rng() & 255, rng() & 255));
    std::vector<uint32_t> list(chosen.begin(), chosen.end());
    Image img = MakeImage(w, h);
    for (size_t i = 0; i < w * h; ++i) {
        // The first pixels take one colour each, which guarantees that all of them occur; the rest
        // pick at random. With 7x5 pixels and 2 colours, pixels 0 and 1 cover the list and the
        // other 33 are random.
        const uint32_t c = i < list.size() ? list[i] : list[rng() % list.size()];
        img.Set(i % w, i / w, c, static_cast<uint8_t>(rng()));
    }
    *used = chosen;
    return img;
}

// Red grows from left to right, green from top to bottom, and blue follows a sine wave across
// both. Width and height must be at least 2, since the position is divided by w - 1 and h - 1.
Image SmoothGradient(size_t w, size_t h) {
    Image img = MakeImage(w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / static_cast<double>(w - 1);
            const double fy = static_cast<double>(y) / static_cast<double>(h - 1);
            const int r = static_cast<int>(255 * fx);
            const int g = static_cast<int>(255 * fy);
            // The sine is scaled to stay within 0 and 255, so the cast needs no clamp. The top
            // left pixel gets 127.5, cut to 127.
            const int b = static_cast<int>(127.5 + 127.5 * std::sin(6.0 * fx + 4.0 * fy));
            img.Set(x, y, Rgb(r, g, b), 255);
        }
    return img;
}

// Mean squared error per channel when every pixel takes its nearest entry.
double NearestMappingError(const Image& img, const uint32_t* palette, size_t n) {
    // Needs a non-empty palette, because Find answers 0 for an empty one and that entry is then
    // read, and a non-empty image, because the sum is divided by its pixel count.
    hx::kernels::NearestColour nearest;
    nearest.Build(palette, n);
    double sum = 0;
    for (size_t i = 0; i < img.width * img.height; ++i) {
        const uint8_t* p = &img.rgba[4 * i];
        const uint32_t c = palette[nearest.Find(p[0], p[1], p[2])];
        const int d[3] = {p[0] - static_cast<int>((c >> 16) & 255), p[1] - static_cast<int>((c >> 8) & 255),
                          p[2] - static_cast<int>(c & 255)};
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    // The factor 3 turns a per-pixel sum into a per-channel mean: a single pixel that is off by 3
    // in red alone gives 9 / 3 = 3.
    return sum / (3.0 * static_cast<double>(img.width * img.height));
}

TEST(KernelPalette, FewColoursAreKeptExactly) {
    struct Case {
        size_t width, height, colours, maxColors;
    };
    // Some limits equal the colour count and others leave room to spare. Each image has at least
    // as many pixels as colours, as FewColours requires.
    const Case cases[] = {
        {1, 1, 1, 256},   {5, 3, 1, 1},      {7, 5, 2, 2},     {33, 9, 16, 16},  {64, 64, 255, 255},
        {64, 64, 255, 256}, {97, 31, 256, 256}, {300, 2, 100, 200}, {2, 300, 37, 64},
    };
    // Shared by all cases, so anything left over from an earlier fit would show as a wrong count
    // or colour.
    PaletteFitter fitter;
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.colours << " colours, max "
                                        << c.maxColors);
        std::set<uint32_t> used;
        const Image img = FewColours(c.width, c.height, c.colours, seed++, &used);
        // The eight extra entries hold a marker that reveals writes beyond maxColors. Entries
        // between n and maxColors are not checked.
        std::vector<uint32_t> palette(c.maxColors + 8, 0x12345678u);
        const size_t n = fitter.Fit(img.rgba.data(), img.stride(), c.width, c.height, c.maxColors, palette.data());
        ASSERT_EQ(c.colours, n);
        // Comparing sets leaves the order open, yet it still rules out duplicates, because n
        // already equals the number of distinct colours.
        EXPECT_EQ(used, std::set<uint32_t>(palette.begin(), palette.begin() + n));
        for (size_t i = c.maxColors; i < palette.size(); ++i) EXPECT_EQ(0x12345678u, palette[i]);

        std::vector<uint32_t> ref(c.maxColors);
        ASSERT_EQ(n, FitPalette_ref(img.rgba.data(), img.stride(), c.width, c.height, c.maxColors, ref.data()));
        // Unlike the set comparison above, this one also demands the same order from both
        // implementations.
        EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + n, palette.begin()));
    }
}

// One colour too many: the fit falls back to clustering and must still
// respect maxColors and cover the image well.
TEST(KernelPalette, OneColourTooManyStaysWithinLimit) {
    // The 3072 pixels are enough for even the largest case, 256 colours, to appear in full.
    for (size_t maxColors : {1u, 2u, 15u, 255u}) {
        SCOPED_TRACE(maxColors);
        std::set<uint32_t> used;
        const Image img = FewColours(64, 48, maxColors + 1, 40 + static_cast<uint32_t>(maxColors), &used);
        std::vector<uint32_t> palette(maxColors + 4, 0x12345678u);
        PaletteFitter fitter;
        const size_t n = fitter.Fit(img.rgba.data(), img.stride(), 64, 48, maxColors, palette.data());
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, maxColors);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(0xFF000000u, palette[i] & 0xFF000000u);
        for (size_t i = maxColors; i < palette.size(); ++i) EXPECT_EQ(0x12345678u, palette[i]);
    }
}

// The colours of this image cover a curved sheet through RGB space, so even
// a good fit leaves an error; the bounds leave room for tuning but not for a
// broken split or a lost refinement, and the fit must clearly beat a fixed
// 6x7x6 lattice.
TEST(KernelPalette, SmoothGradientFitsClosely) {
    const Image img = SmoothGradient(256, 160);
    PaletteFitter fitter;
    uint32_t palette[256];
    const size_t n = fitter.Fit(img.rgba.data(), img.stride(), img.width, img.height, 256, palette);
    ASSERT_EQ(256u, n);
    const double mse = NearestMappingError(img, palette, n);

    // 6 * 7 * 6 gives 252 entries, nearly the same budget as the fitted palette, which keeps the
    // comparison fair.
    std::vector<uint32_t> lattice;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) lattice.push_back(Rgb(r * 51, g * 255 / 6, b * 51));
    const double latticeMse = NearestMappingError(img, lattice.data(), lattice.size());
    RecordProperty("mse", std::to_string(mse));
    EXPECT_LT(mse, 42.0);  // 36.3 when written
    EXPECT_LT(mse, latticeMse / 4) << "lattice " << latticeMse;

    // Sixteen colours on the same image: still a sensible fit.
    const size_t n16 = fitter.Fit(img.rgba.data(), img.stride(), img.width, img.height, 16, palette);
    // Only the first n16 entries belong to this fit; the array still held the 256-colour palette
    // before it.
    ASSERT_EQ(16u, n16);
    EXPECT_LT(NearestMappingError(img, palette, n16), 620.0);  // 547 when written
}

TEST(KernelPalette, SameImageSameResultWhateverCameBefore) {
    const Image gradient = SmoothGradient(200, 120);
    Image noise = MakeImage(160, 90);
    kernel_test::FillRandom(noise.rgba.data(), noise.rgba.size(), 3);

    uint32_t first[256], again[256], afterOther[256], fresh[256], ref[256], upward[256];
    PaletteFitter fitter;
    const size_t n = fitter.Fit(gradient.rgba.data(), gradient.stride(), 200, 120, 256, first);
    ASSERT_EQ(n, fitter.Fit(gradient.rgba.data(), gradient.stride(), 200, 120, 256, again));
    uint32_t scratch[256];
    fitter.Fit(noise.rgba.data(), noise.stride(), 160, 90, 256, scratch);
    ASSERT_EQ(n, fitter.Fit(gradient.rgba.data(), gradient.stride(), 200, 120, 256, afterOther));
    PaletteFitter other;
    ASSERT_EQ(n, other.Fit(gradient.rgba.data(), gradient.stride(), 200, 120, 256, fresh));
    ASSERT_EQ(n, FitPalette_ref(gradient.rgba.data(), gradient.stride(), 200, 120, 256, ref));
    // Walking the rows upward visits the same pixels; the clustered fit does
    // not depend on pixel order.
    ASSERT_EQ(n, fitter.Fit(gradient.rgba.data() + 119 * 200 * 4, -gradient.stride(), 200, 120, 256, upward));
    // The counts were asserted equal first, because the arrays start uninitialised and only their
    // first n entries may be compared.
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first[i], again[i]);
        EXPECT_EQ(first[i], afterOther[i]);
        EXPECT_EQ(first[i], fresh[i]);
        EXPECT_EQ(first[i], ref[i]);
        EXPECT_EQ(first[i], upward[i]);
    }
}

// Random pixels give far more than 64 distinct colours, so this compares the two implementations
// on clustering, entry by entry and in order.
TEST(KernelPalette, ReferenceGivesTheSamePaletteOnNoise) {
    Image noise = MakeImage(123, 45);
    kernel_test::FillRandom(noise.rgba.data(), noise.rgba.size(), 11);
    uint32_t fast[64], reference[64];
    PaletteFitter fitter;
    const size_t n = fitter.Fit(noise.rgba.data(), noise.stride(), 123, 45, 64, fast);
    ASSERT_EQ(n, FitPalette_ref(noise.rgba.data(), noise.stride(), 123, 45, 64, reference));
    EXPECT_TRUE(std::equal(fast, fast + n, reference));
}

TEST(KernelPalette, DegenerateArguments) {
    const Image img = SmoothGradient(8, 8);
    uint32_t palette[257] = {};
    PaletteFitter fitter;
    // Each of these calls spoils one argument and keeps the others usable, so the zero result can
    // be traced to that argument.
    EXPECT_EQ(0u, fitter.Fit(img.rgba.data(), img.stride(), 0, 8, 256, palette));
    EXPECT_EQ(0u, fitter.Fit(img.rgba.data(), img.stride(), 8, 0, 256, palette));
    EXPECT_EQ(0u, fitter.Fit(img.rgba.data(), img.stride(), 8, 8, 0, palette));
    EXPECT_EQ(0u, fitter.Fit(nullptr, 32, 8, 8, 256, palette));
    EXPECT_EQ(0u, fitter.Fit(img.rgba.data(), img.stride(), 8, 8, 256, nullptr));

    // One colour for a whole gradient: its mean.
    const Image grey = SmoothGradient(64, 64);
    ASSERT_EQ(1u, fitter.Fit(grey.rgba.data(), grey.stride(), 64, 64, 1, palette));
    double mean[3] = {0, 0, 0};
    for (size_t i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 3; ++c) mean[c] += grey.rgba[4 * i + c] / 4096.0;
    // A tolerance of one level allows the mean to be rounded either way to a whole channel value.
    EXPECT_NEAR(mean[0], (palette[0] >> 16) & 255, 1.0);
    EXPECT_NEAR(mean[1], (palette[0] >> 8) & 255, 1.0);
    EXPECT_NEAR(mean[2], palette[0] & 255, 1.0);

    // More than a byte can index is capped.
    Image noise = MakeImage(64, 64);
    kernel_test::FillRandom(noise.rgba.data(), noise.rgba.size(), 5);
    // The array has 257 entries so that the one just past the cap can carry a marker. The limit of
    // 1000 would otherwise allow writes there, as the noise has well over 256 colours.
    palette[256] = 0x12345678u;
    EXPECT_EQ(256u, fitter.Fit(noise.rgba.data(), noise.stride(), 64, 64, 1000, palette));
    EXPECT_EQ(0x12345678u, palette[256]);
}

}  // namespace
