// The nearest-colour accelerator must give exactly the brute-force answer,
// ties included, for any palette and any query, also when reused.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/nearest_colour.h"

namespace {

using hx::kernels::NearestColour;
using hx::kernels::NearestColour_ref;
using kernel_test::Rgb;

std::vector<uint32_t> RandomPalette(size_t n, uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> channel(lo, hi);
    std::vector<uint32_t> p(n);
    for (auto& c : p) c = Rgb(channel(rng), channel(rng), channel(rng));
    return p;
}

// Every query on a lattice through the cube (both ends included) plus random
// ones.
void ExpectMatchesBruteForce(NearestColour& nearest, const std::vector<uint32_t>& palette, int step) {
    size_t mismatches = 0;
    auto check = [&](int r, int g, int b) {
        const int want = NearestColour_ref(palette.data(), palette.size(), r, g, b);
        const int got = nearest.Find(r, g, b);
        if (got != want && ++mismatches <= 5)
            ADD_FAILURE() << "query " << r << "," << g << "," << b << ": got " << got << " want " << want;
    };
    for (int r = 0; r <= 255 + step - 1; r += step)
        for (int g = 0; g <= 255 + step - 1; g += step)
            for (int b = 0; b <= 255 + step - 1; b += step) check(std::min(r, 255), std::min(g, 255), std::min(b, 255));
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) check(rng() & 255, rng() & 255, rng() & 255);
    EXPECT_EQ(0u, mismatches);
}

TEST(KernelNearest, MatchesBruteForceOnManyPalettes) {
    struct Case {
        const char* name;
        size_t size;
        int lo, hi;  // channel range of the entries
    };
    const Case cases[] = {
        {"single entry", 1, 0, 255},       {"two entries", 2, 0, 255},   {"three entries", 3, 0, 255},
        {"sixteen", 16, 0, 255},           {"hundred", 100, 0, 255},     {"255 entries", 255, 0, 255},
        {"256 entries", 256, 0, 255},      {"clustered", 256, 120, 135}, {"dark corner", 64, 0, 7},
        {"many duplicates", 200, 250, 252}, {"bright corner", 256, 240, 255},
    };
    NearestColour nearest;  // reused on purpose: every Build must start over
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto palette = RandomPalette(c.size, seed++, c.lo, c.hi);
        nearest.Build(palette.data(), palette.size());
        ExpectMatchesBruteForce(nearest, palette, 9);
    }
}

// A regular grid of entries puts many queries exactly half-way between
// entries; the lowest index must win each tie.
TEST(KernelNearest, TiesGoToTheLowestIndex) {
    std::vector<uint32_t> grid;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) grid.push_back(Rgb(r * 51, g * 51, b * 51));
    // Reversed too, so "lowest index" and "lowest colour" differ.
    std::vector<uint32_t> reversed(grid.rbegin(), grid.rend());
    NearestColour nearest;
    for (const auto* palette : {&grid, &reversed}) {
        nearest.Build(palette->data(), palette->size());
        ExpectMatchesBruteForce(nearest, *palette, 3);
    }

    const uint32_t pair[] = {Rgb(2, 0, 0), Rgb(0, 0, 0), Rgb(2, 0, 0)};
    nearest.Build(pair, 3);
    EXPECT_EQ(0, nearest.Find(1, 0, 0));
    EXPECT_EQ(0, nearest.Find(2, 0, 0));
    EXPECT_EQ(1, nearest.Find(0, 0, 0));
    EXPECT_EQ(0, NearestColour_ref(pair, 3, 1, 0, 0));
}

TEST(KernelNearest, AlphaIsIgnored) {
    const uint32_t palette[] = {0x00FF0000u, 0xFF00FF00u, 0x7F0000FFu};
    NearestColour nearest;
    nearest.Build(palette, 3);
    EXPECT_EQ(0, nearest.Find(250, 0, 0));
    EXPECT_EQ(1, nearest.Find(0, 250, 0));
    EXPECT_EQ(2, nearest.Find(0, 0, 250));
}

TEST(KernelNearest, EmptyAndOversizedPalettes) {
    NearestColour nearest;
    nearest.Build(nullptr, 0);
    EXPECT_EQ(0, nearest.Find(10, 20, 30));
    EXPECT_EQ(0, NearestColour_ref(nullptr, 0, 10, 20, 30));

    // Entries past 256 cannot be indexed by a byte and are ignored.
    auto palette = RandomPalette(300, 5, 0, 255);
    palette[280] = Rgb(1, 2, 3);
    nearest.Build(palette.data(), palette.size());
    EXPECT_EQ(256u, nearest.Count());
    EXPECT_EQ(NearestColour_ref(palette.data(), 256, 1, 2, 3), nearest.Find(1, 2, 3));
    EXPECT_EQ(NearestColour_ref(palette.data(), 300, 1, 2, 3), NearestColour_ref(palette.data(), 256, 1, 2, 3));
}

}  // namespace
