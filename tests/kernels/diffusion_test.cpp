// Error diffusion: exact when the palette holds every colour, equal to the
// reference on awkward shapes, faithful to local averages, and confined to
// the index rows it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/diffusion.h"

namespace {

using hx::kernels::Ditherer;
using kernel_test::GuardedBuffer;
using kernel_test::kSentinel;
using kernel_test::Rgb;

// Every pixel drawn, as a frame drawn whole is coded.
void DiffuseWhole(Ditherer& ditherer, const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height,
                  const uint32_t* palette, size_t count, uint8_t* indices, ptrdiff_t indexStride) {
    ditherer.DiffuseDrawn(rgba, stride, width, height, palette, count, nullptr, 0, indices, indexStride);
}
void DiffuseWhole_ref(const uint8_t* rgba, ptrdiff_t stride, size_t width, size_t height, const uint32_t* palette,
                      size_t count, uint8_t* indices, ptrdiff_t indexStride) {
    hx::kernels::DiffuseDrawn_ref(rgba, stride, width, height, palette, count, nullptr, 0, indices, indexStride);
}

std::vector<uint32_t> RandomPalette(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(n);
    for (auto& c : p) c = Rgb(rng() & 255, rng() & 255, rng() & 255);
    return p;
}

void FillGradient(uint8_t* rgba, size_t stride, size_t w, size_t h) {
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = rgba + y * stride + 4 * x;
            p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = static_cast<uint8_t>((x + y) * 3);
            p[3] = static_cast<uint8_t>(x * 7);
        }
}

TEST(KernelDiffusion, ColoursInThePaletteMapExactly) {
    // Duplicates in the palette: the first copy is the one found.
    auto palette = RandomPalette(60, 1);
    palette.push_back(palette[10]);
    palette.push_back(palette[0]);
    struct Case {
        size_t width, height;
    };
    const Case cases[] = {{1, 1}, {1, 17}, {17, 1}, {33, 7}, {128, 40}};
    std::mt19937 rng(2);
    Ditherer ditherer;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint8_t> rgba(c.width * c.height * 4);
        std::vector<uint8_t> want(c.width * c.height);
        for (size_t i = 0; i < want.size(); ++i) {
            want[i] = static_cast<uint8_t>(rng() % 60);
            const uint32_t colour = palette[want[i]];
            rgba[4 * i] = static_cast<uint8_t>(colour >> 16);
            rgba[4 * i + 1] = static_cast<uint8_t>(colour >> 8);
            rgba[4 * i + 2] = static_cast<uint8_t>(colour);
            rgba[4 * i + 3] = static_cast<uint8_t>(rng());  // alpha plays no part
        }
        std::vector<uint8_t> fast(want.size(), kSentinel), ref(want.size(), kSentinel);
        DiffuseWhole(ditherer, rgba.data(), static_cast<ptrdiff_t>(c.width * 4), c.width, c.height, palette.data(),
                     palette.size(), fast.data(), static_cast<ptrdiff_t>(c.width));
        DiffuseWhole_ref(rgba.data(), static_cast<ptrdiff_t>(c.width * 4), c.width, c.height, palette.data(),
                         palette.size(), ref.data(), static_cast<ptrdiff_t>(c.width));
        EXPECT_EQ(want, fast);
        EXPECT_EQ(want, ref);
    }
}

TEST(KernelDiffusion, FastMatchesReference) {
    struct Case {
        size_t width, height, colours;
        bool noise, upward;
        size_t srcPad, indexPad, misalign;
    };
    const Case cases[] = {
        {1, 1, 2, true, false, 0, 0, 0},      {1, 9, 5, true, true, 4, 3, 1},     {3, 4, 16, false, false, 0, 1, 3},
        {7, 7, 256, true, true, 8, 0, 2},     {33, 5, 255, false, true, 0, 5, 1}, {33, 12, 3, true, false, 12, 2, 0},
        {100, 37, 256, false, false, 0, 0, 0}, {64, 64, 1, true, true, 0, 0, 3},
    };
    Ditherer ditherer;  // reused across shapes and palettes on purpose
    uint32_t seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " colours " << c.colours
                                        << (c.upward ? " upward" : ""));
        const auto palette = RandomPalette(c.colours, seed++);
        const size_t stride = c.width * 4 + c.srcPad;
        GuardedBuffer src(stride * c.height, c.misalign);
        if (c.noise)
            kernel_test::FillRandom(src.data(), src.size(), seed++);
        else
            FillGradient(src.data(), stride, c.width, c.height);
        const auto walk = kernel_test::Walk(src.data(), stride, c.height, c.upward);
        const size_t indexStride = c.width + c.indexPad;
        GuardedBuffer fast(indexStride * c.height, c.misalign), ref(indexStride * c.height, c.misalign);
        DiffuseWhole(ditherer, walk.first, walk.stride, c.width, c.height, palette.data(), palette.size(), fast.data(),
                     static_cast<ptrdiff_t>(indexStride));
        DiffuseWhole_ref(walk.first, walk.stride, c.width, c.height, palette.data(), palette.size(), ref.data(),
                         static_cast<ptrdiff_t>(indexStride));
        EXPECT_TRUE(fast.GuardsIntact());
        EXPECT_TRUE(ref.GuardsIntact());
        EXPECT_EQ(0, std::memcmp(fast.data(), ref.data(), fast.size()));
        for (size_t y = 0; y < c.height; ++y) {
            for (size_t x = 0; x < c.width; ++x) ASSERT_LT(fast.data()[y * indexStride + x], c.colours);
            for (size_t x = c.width; x < indexStride; ++x) ASSERT_EQ(kSentinel, fast.data()[y * indexStride + x]);
        }
        // Without diffusion, over everything and over a mask of every third pixel.
        std::vector<uint8_t> mask(c.width * c.height);
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 != 1;
        for (const uint8_t* drawn : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())}) {
            GuardedBuffer nearest(indexStride * c.height, c.misalign), nearestRef(indexStride * c.height, c.misalign);
            ditherer.DiffuseDrawn(walk.first, walk.stride, c.width, c.height, palette.data(), palette.size(), drawn,
                                  7, nearest.data(), static_cast<ptrdiff_t>(indexStride), false);
            hx::kernels::DiffuseDrawn_ref(walk.first, walk.stride, c.width, c.height, palette.data(), palette.size(),
                                          drawn, 7, nearestRef.data(), static_cast<ptrdiff_t>(indexStride), false);
            EXPECT_TRUE(nearest.GuardsIntact());
            EXPECT_EQ(0, std::memcmp(nearest.data(), nearestRef.data(), nearest.size())) << (drawn ? "masked" : "");
        }
    }
}

// A ditherer reused for many frames, each with a palette of its own, maps
// every one as a fresh one would: nothing it remembers of one palette's
// answers serves the next, also once its memo has started over many times.
TEST(KernelDiffusion, WithoutDiffusionAReusedDithererForgetsEachPalette) {
    const size_t w = 23, h = 11;
    std::vector<uint8_t> rgba(w * h * 4);
    kernel_test::FillRandom(rgba.data(), rgba.size(), 3);
    for (size_t i = 0; i < w * h; ++i) rgba[i * 4 + 1] = rgba[i * 4 + 2] = static_cast<uint8_t>(i % 7 * 40);
    Ditherer ditherer;
    for (uint32_t frame = 0; frame < 600; ++frame) {
        const auto palette = RandomPalette(1 + frame % 40, 1000 + frame);
        std::vector<uint8_t> fast(w * h), ref(w * h);
        ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), nullptr, 0, fast.data(), w,
                              false);
        hx::kernels::DiffuseDrawn_ref(rgba.data(), w * 4, w, h, palette.data(), palette.size(), nullptr, 0,
                                      ref.data(), w, false);
        ASSERT_EQ(fast, ref) << "frame " << frame;
    }
}

// An upward walk is the same as diffusing a copy with its rows reversed;
// so is writing the indices upward.
TEST(KernelDiffusion, NegativeStridesWalkRowsUpward) {
    const size_t w = 29, h = 13;
    std::vector<uint8_t> src(w * h * 4), flipped(w * h * 4);
    FillGradient(src.data(), w * 4, w, h);
    for (size_t y = 0; y < h; ++y) std::memcpy(&flipped[y * w * 4], &src[(h - 1 - y) * w * 4], w * 4);
    const auto palette = RandomPalette(12, 4);
    Ditherer ditherer;
    std::vector<uint8_t> viaStride(w * h), viaCopy(w * h), upwardIndices(w * h);
    DiffuseWhole(ditherer, src.data() + (h - 1) * w * 4, -static_cast<ptrdiff_t>(w * 4), w, h, palette.data(), 12,
                 viaStride.data(), static_cast<ptrdiff_t>(w));
    DiffuseWhole(ditherer, flipped.data(), static_cast<ptrdiff_t>(w * 4), w, h, palette.data(), 12, viaCopy.data(),
                 static_cast<ptrdiff_t>(w));
    EXPECT_EQ(viaCopy, viaStride);
    DiffuseWhole(ditherer, flipped.data(), static_cast<ptrdiff_t>(w * 4), w, h, palette.data(), 12,
                 upwardIndices.data() + (h - 1) * w, -static_cast<ptrdiff_t>(w));
    for (size_t y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(&viaCopy[y * w], &upwardIndices[(h - 1 - y) * w], w)) << "row " << y;
}

// With four greys, block averages of a grey ramp must follow the ramp far
// better than plain nearest mapping can; that is what diffusion is for.
// A grey ramp over evenly spaced greys: averaged over 16x16 blocks the
// diffused picture must stay near the source and well ahead of plain
// nearest-grey mapping. With fine greys the colour just used is often kept
// for a neighbour it does not suit best, so the error passed on must be
// measured from the colour actually written.
TEST(KernelDiffusion, KeepsLocalAveragesOfARamp) {
    struct Ramp {
        const char* name;
        double start, slope;  // grey level at x
        size_t greys;
        double maxError;  // mean over the blocks, in levels
    };
    const Ramp ramps[] = {
        {"steep ramp, four greys", 0.0, 1.0, 4, 4.0},
        {"gentle ramp, 64 greys", 100.0, 0.125, 64, 0.5},
        {"gentle ramp, 16 greys", 30.0, 0.25, 16, 1.0},
    };
    const size_t w = 256, h = 64;
    for (const Ramp& ramp : ramps) {
        SCOPED_TRACE(ramp.name);
        std::vector<double> levels(w);
        std::vector<uint8_t> rgba(w * h * 4);
        for (size_t x = 0; x < w; ++x) levels[x] = std::round(ramp.start + ramp.slope * static_cast<double>(x));
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) rgba[(y * w + x) * 4 + c] = static_cast<uint8_t>(levels[x]);
        std::vector<uint32_t> greys(ramp.greys);
        const double step = 255.0 / static_cast<double>(ramp.greys - 1);
        for (size_t i = 0; i < ramp.greys; ++i) {
            const auto v = static_cast<uint32_t>(std::lround(static_cast<double>(i) * step));
            greys[i] = Rgb(v, v, v);
        }
        std::vector<uint8_t> indices(w * h);
        Ditherer ditherer;
        DiffuseWhole(ditherer, rgba.data(), static_cast<ptrdiff_t>(w * 4), w, h, greys.data(), greys.size(),
                     indices.data(), static_cast<ptrdiff_t>(w));
        double diffusedError = 0, nearestError = 0;
        size_t blocks = 0;
        for (size_t by = 0; by < h; by += 16)
            for (size_t bx = 0; bx < w; bx += 16) {
                double source = 0, diffused = 0, nearest = 0;
                for (size_t y = by; y < by + 16; ++y)
                    for (size_t x = bx; x < bx + 16; ++x) {
                        source += levels[x];
                        diffused += greys[indices[y * w + x]] & 255;
                        nearest += static_cast<double>(std::lround(std::round(levels[x] / step) * step));
                    }
                diffusedError += std::fabs(source - diffused) / 256.0;
                nearestError += std::fabs(source - nearest) / 256.0;
                ++blocks;
            }
        diffusedError /= static_cast<double>(blocks);
        nearestError /= static_cast<double>(blocks);
        EXPECT_LT(diffusedError, ramp.maxError) << "nearest mapping " << nearestError;
        EXPECT_LT(diffusedError, nearestError / 3) << "nearest mapping " << nearestError;
    }
}

TEST(KernelDiffusion, DegeneratePalettesAndSizes) {
    std::vector<uint8_t> rgba(8 * 8 * 4);
    kernel_test::FillRandom(rgba.data(), rgba.size(), 8);
    Ditherer ditherer;
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference" : "fast");
        std::vector<uint8_t> indices(64, kSentinel);
        auto diffuse = [&](const uint32_t* palette, size_t count, size_t w, size_t h) {
            if (reference)
                DiffuseWhole_ref(rgba.data(), 32, w, h, palette, count, indices.data(), 8);
            else
                DiffuseWhole(ditherer, rgba.data(), 32, w, h, palette, count, indices.data(), 8);
        };
        diffuse(nullptr, 0, 0, 8);
        diffuse(nullptr, 0, 8, 0);
        for (uint8_t v : indices) ASSERT_EQ(kSentinel, v);
        diffuse(nullptr, 0, 8, 8);  // no palette: every pixel gets entry 0
        for (uint8_t v : indices) ASSERT_EQ(0, v);
        // Entries past 256 cannot be indexed and are left out.
        auto big = RandomPalette(400, 9);
        diffuse(big.data(), big.size(), 8, 8);
        std::vector<uint8_t> capped(64);
        DiffuseWhole_ref(rgba.data(), 32, 8, 8, big.data(), 256, capped.data(), 8);
        EXPECT_EQ(capped, indices);
    }
}

}  // namespace

// Diffusing only the drawn pixels: skipped ones take the skip index, drawn
// ones depend on nothing but drawn pixels (no error crosses a skipped one),
// everything drawn is diffusion of the whole, and fast matches reference.
TEST(KernelDiffusion, OnlyDrawnPixelsAreDiffused) {
    const size_t w = 48, h = 20;
    const auto palette = RandomPalette(40, 31);
    std::vector<uint8_t> rgba(w * h * 4), other(w * h * 4);
    FillGradient(rgba.data(), w * 4, w, h);
    kernel_test::FillRandom(other.data(), other.size(), 32);
    struct Case {
        const char* name;
        std::vector<uint8_t> drawn;
    };
    std::vector<uint8_t> all(w * h, 1), none(w * h, 0), block(w * h, 0), stripes(w * h, 0);
    for (size_t y = 4; y < 14; ++y)
        for (size_t x = 10; x < 30; ++x) block[y * w + x] = 1;
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 3) % 2;
    const Case cases[] = {{"all", all}, {"none", none}, {"a block", block}, {"stripes", stripes}};
    Ditherer ditherer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> fast(w * h, kSentinel), ref(w * h, kSentinel), mixed(w * h, kSentinel);
        ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), c.drawn.data(), 200,
                              fast.data(), w);
        hx::kernels::DiffuseDrawn_ref(rgba.data(), w * 4, w, h, palette.data(), palette.size(), c.drawn.data(),
                                      200, ref.data(), w);
        EXPECT_EQ(fast, ref);
        // Skipped pixels of other content change nothing that is drawn.
        std::vector<uint8_t> source = other;
        for (size_t i = 0; i < c.drawn.size(); ++i)
            if (c.drawn[i]) std::memcpy(&source[i * 4], &rgba[i * 4], 4);
        ditherer.DiffuseDrawn(source.data(), w * 4, w, h, palette.data(), palette.size(), c.drawn.data(), 200,
                              mixed.data(), w);
        EXPECT_EQ(fast, mixed);
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            if (c.drawn[i])
                ASSERT_LT(fast[i], palette.size());
            else
                ASSERT_EQ(fast[i], 200);
        }
    }
    std::vector<uint8_t> whole(w * h), drawnAll(w * h);
    DiffuseWhole(ditherer, rgba.data(), w * 4, w, h, palette.data(), palette.size(), whole.data(), w);
    ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), all.data(), 200, drawnAll.data(),
                          w);
    EXPECT_EQ(whole, drawnAll);
}

// Without diffusion every drawn pixel takes its nearest colour: no error
// travels, and no colour is kept for the run's sake, since nothing would
// make up its difference. Fast and reference agree, with and without a mask.
TEST(KernelDiffusion, WithoutDiffusionEachPixelStaysNearItsOwnColour) {
    const size_t w = 40, h = 16;
    const auto palette = RandomPalette(24, 5);
    std::vector<uint8_t> rgba(w * h * 4);
    FillGradient(rgba.data(), w * 4, w, h);
    std::vector<uint8_t> block(w * h, 0);
    for (size_t y = 3; y < 12; ++y)
        for (size_t x = 5; x < 33; ++x) block[y * w + x] = 1;
    Ditherer ditherer;
    for (const uint8_t* mask : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(block.data())}) {
        SCOPED_TRACE(mask ? "a block" : "everything");
        std::vector<uint8_t> fast(w * h, kSentinel), ref(w * h, kSentinel), diffused(w * h, kSentinel);
        ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), mask, 200, fast.data(), w,
                              false);
        hx::kernels::DiffuseDrawn_ref(rgba.data(), w * 4, w, h, palette.data(), palette.size(), mask, 200,
                                      ref.data(), w, false);
        ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), mask, 200, diffused.data(),
                              w, true);
        EXPECT_EQ(fast, ref);
        EXPECT_NE(fast, diffused) << "diffusion does move some pixels of a gradient";
        for (size_t i = 0; i < w * h; ++i) {
            if (mask && !mask[i]) {
                ASSERT_EQ(fast[i], 200);
                continue;
            }
            const uint8_t* p = &rgba[i * 4];
            const uint8_t nearest = hx::kernels::NearestColour_ref(palette.data(), palette.size(), p[0], p[1], p[2]);
            ASSERT_EQ(fast[i], nearest) << "pixel " << i;
        }
    }
}

// Passing on less of the error leaves pixels nearer their own colours (the
// plain difference to the source shrinks) while a ramp over a few greys
// still keeps its local averages much better than the nearest colours do.
// Fast and reference agree at every strength.
TEST(KernelDiffusion, PassingOnLessKeepsPixelsNearerTheirColours) {
    const size_t w = 96, h = 48;
    const auto palette = RandomPalette(64, 11);
    std::vector<uint8_t> rgba(w * h * 4);
    FillGradient(rgba.data(), w * 4, w, h);
    std::vector<uint8_t> ramp(w * h * 4, 255);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) ramp[(y * w + x) * 4 + c] = static_cast<uint8_t>(30 + x * 2);
    std::vector<uint32_t> greys;
    for (uint32_t v = 0; v < 256; v += 17) greys.push_back(Rgb(v, v, v));
    Ditherer ditherer;
    double squared[9] = {};
    for (int passedOn : {7, 5, 0}) {
        SCOPED_TRACE(passedOn);
        std::vector<uint8_t> fast(w * h), ref(w * h);
        ditherer.DiffuseDrawn(rgba.data(), w * 4, w, h, palette.data(), palette.size(), nullptr, 0, fast.data(), w,
                              true, passedOn);
        hx::kernels::DiffuseDrawn_ref(rgba.data(), w * 4, w, h, palette.data(), palette.size(), nullptr, 0,
                                      ref.data(), w, true, passedOn);
        ASSERT_EQ(fast, ref);
        for (size_t i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c) {
                const double d = rgba[i * 4 + c] - static_cast<double>(palette[fast[i]] >> (16 - 8 * c) & 255);
                squared[passedOn] += d * d;
            }
        // Block averages of the ramp, against those of its nearest greys.
        std::vector<uint8_t> onRamp(w * h);
        ditherer.DiffuseDrawn(ramp.data(), w * 4, w, h, greys.data(), greys.size(), nullptr, 0, onRamp.data(), w,
                              true, passedOn);
        double diffusedError = 0, nearestError = 0;
        for (size_t bx = 0; bx < w; bx += 16) {
            double source = 0, diffused = 0, nearest = 0;
            for (size_t y = 0; y < h; ++y)
                for (size_t x = bx; x < bx + 16; ++x) {
                    source += ramp[(y * w + x) * 4];
                    diffused += greys[onRamp[y * w + x]] & 255;
                    nearest += std::round(ramp[(y * w + x) * 4] / 17.0) * 17;
                }
            diffusedError += std::fabs(source - diffused);
            nearestError += std::fabs(source - nearest);
        }
        if (passedOn > 0) {
            EXPECT_LT(diffusedError, nearestError * 0.6) << "nearest mapping " << nearestError;
        }
    }
    EXPECT_LT(squared[5], squared[7]);
}
