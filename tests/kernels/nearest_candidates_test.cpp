// The search grid's candidate filter must keep exactly the entries its
// plain form keeps, in the same order, for any list and any cell.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/nearest_candidates.h"

namespace {

using hx::kernels::ColourCandidate;
using hx::kernels::KeepPossibleNearest;
using hx::kernels::KeepPossibleNearest_ref;

std::vector<ColourCandidate> RandomList(size_t n, uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> channel(lo, hi);
    std::vector<ColourCandidate> list(n);
    for (size_t i = 0; i < n; ++i)
        list[i] = {static_cast<uint8_t>(channel(rng)), static_cast<uint8_t>(channel(rng)),
                   static_cast<uint8_t>(channel(rng)), static_cast<uint8_t>(i)};
    return list;
}

TEST(KernelNearestCandidates, KeepsWhatThePlainFilterKeeps) {
    struct Case {
        const char* name;
        size_t size;
        int lo, hi;  // channel range of the entries
    };
    const Case cases[] = {
        {"empty", 0, 0, 255},          {"one", 1, 0, 255},        {"seven", 7, 0, 255},
        {"eight", 8, 0, 255},          {"nine", 9, 0, 255},       {"hundred", 100, 0, 255},
        {"255", 255, 0, 255},          {"256", 256, 0, 255},      {"clustered", 256, 120, 135},
        {"all the same", 77, 40, 40},  {"two levels", 256, 0, 1}, {"bright corner", 250, 240, 255},
    };
    const int sides[] = {1, 16, 32, 255};
    std::mt19937 rng(7);
    uint32_t seed = 1;
    size_t kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = RandomList(c.size, seed++, c.lo, c.hi);
        for (int side : sides) {
            for (int cell = 0; cell < 40; ++cell) {
                const int lo[3] = {static_cast<int>(rng() % (257 - side)), static_cast<int>(rng() % (257 - side)),
                                   static_cast<int>(rng() % (257 - side))};
                ColourCandidate want[256 + 1], got[256 + 1];
                got[c.size] = want[c.size] = {1, 2, 3, 4};  // past the most that may be kept
                const size_t n = KeepPossibleNearest_ref(list.data(), list.size(), lo, side, want);
                const size_t m = KeepPossibleNearest(list.data(), list.size(), lo, side, got);
                ASSERT_EQ(n, m) << "side " << side << " at " << lo[0] << "," << lo[1] << "," << lo[2];
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(want[i].index, got[i].index) << "entry " << i;
                EXPECT_EQ(got[c.size].index, 4) << "nothing is written past the list's length";
                kept += n;
            }
        }
    }
    EXPECT_GT(kept, 0u);
}

// The search over a cell's list, eight entries a step, finds the entry the
// plain loop finds, ties to the lowest index included.
TEST(KernelNearestCandidates, NearestAmongMatchesThePlainSearch) {
    const size_t sizes[] = {0, 1, 5, 7, 8, 9, 15, 16, 17, 63, 256};
    std::mt19937 rng(11);
    uint32_t seed = 40;
    for (size_t n : sizes) {
        for (int spread : {255, 3}) {  // a narrow spread makes many ties
            SCOPED_TRACE(testing::Message() << n << " entries, spread " << spread);
            // In an allocation of its own size: AddressSanitizer catches a read past it.
            const auto source = RandomList(n, seed++, 100, 100 + spread);
            std::vector<ColourCandidate> list(source.begin(), source.end());
            for (int q = 0; q < 300; ++q) {
                const int r = static_cast<int>(rng() % 256), g = static_cast<int>(rng() % 256),
                          b = static_cast<int>(rng() % 256);
                ASSERT_EQ(hx::kernels::NearestAmong_ref(list.data(), n, r, g, b),
                          hx::kernels::NearestAmong(list.data(), n, r, g, b))
                    << "query " << r << "," << g << "," << b;
            }
        }
    }
}

}  // namespace
