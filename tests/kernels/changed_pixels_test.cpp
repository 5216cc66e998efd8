// Finding a row's changed pixels four at a time must mark, keep and gather
// exactly what the plain form does, whatever the row's length and wherever
// the changes fall.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/changed_pixels.h"

namespace {

using hx::kernels::GatherChangedRow;
using hx::kernels::GatherChangedRow_ref;

TEST(KernelChangedPixels, MatchesThePlainForm) {
    struct Case {
        const char* name;
        size_t width;
        int changedPercent;  // of the pixels given a new colour
        bool whole;
    };
    const Case cases[] = {
        {"empty", 0, 50, false},      {"one pixel", 1, 100, false},   {"three", 3, 50, false},
        {"four, still", 4, 0, false}, {"five", 5, 50, false},         {"odd row, sparse", 37, 5, false},
        {"long, half", 1283, 50, false}, {"long, still", 640, 0, false}, {"long, all", 640, 100, false},
        {"drawn whole", 21, 0, true},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int misalign = 0; misalign < 4; ++misalign) {
            kernel_test::GuardedBuffer row(c.width * 4, static_cast<size_t>(misalign));
            kernel_test::FillRandom(row.data(), row.size(), rng());
            // What the frame before showed: the same colours with another
            // alpha, and some pixels changed in one channel only.
            std::vector<uint32_t> previous(c.width);
            for (size_t x = 0; x < c.width; ++x) {
                const uint8_t* p = row.data() + 4 * x;
                previous[x] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16;
                if (static_cast<int>(rng() % 100) < c.changedPercent) previous[x] ^= 1u << (rng() % 24);
            }
            std::vector<uint32_t> fastPrevious = previous, refPrevious = previous;
            std::vector<uint8_t> fastChanged(c.width, 7), refChanged(c.width, 7);
            std::vector<uint32_t> fastGathered(c.width), refGathered(c.width);
            const size_t n = GatherChangedRow(row.data(), c.width, c.whole, fastPrevious.data(), fastChanged.data(),
                                              fastGathered.data());
            const size_t m = GatherChangedRow_ref(row.data(), c.width, c.whole, refPrevious.data(), refChanged.data(),
                                                  refGathered.data());
            ASSERT_EQ(n, m);
            EXPECT_EQ(fastChanged, refChanged);
            EXPECT_EQ(fastPrevious, refPrevious);
            EXPECT_TRUE(std::equal(fastGathered.begin(), fastGathered.begin() + static_cast<ptrdiff_t>(n),
                                   refGathered.begin()));
            EXPECT_TRUE(row.GuardsIntact());
            if (c.changedPercent == 0 && !c.whole) {
                EXPECT_EQ(n, 0u) << "alpha alone is no change";
            }
        }
    }
}

}  // namespace
