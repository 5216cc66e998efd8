// Large passes split into row bands: every row is worked exactly once, the
// helpers are the library's own named threads on the caller's processors,
// and the stand-in's three copies of a frame give the same bytes as one
// pass of the reference kernels, whatever the shape.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging_fixture.h"
#include "kernels/row_copy.h"
#include "kernels/swizzle.h"
#include "media_foundation.h"
#include "row_bands.h"

namespace {

// The same size and seed give the same bytes on every run, so a failing case can be repeated.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// What the bands of one pass leave behind, shared by all its threads. The row counters are atomic
// and are raised without the lock; everything below the mutex is written only under it. A test
// must allocate rows before the pass starts.
struct Visits {
    std::unique_ptr<std::atomic<int>[]> rows;
    std::mutex mutex;
    std::set<pthread_t> threads;
    std::vector<std::pair<pthread_t, std::string>> names;
    int calls = 0;
};

// Counts rows before taking the lock, so bands on different threads can really overlap and a row
// given out twice ends at 2 rather than being hidden by the locking.
void Visit(Visits& v, size_t first, size_t count) {
    for (size_t y = first; y < first + count; ++y) v.rows[y]++;
    std::lock_guard<std::mutex> lock(v.mutex);
    ++v.calls;
    // insert reports true only the first time a thread is seen, so a thread that works several
    // bands still gets one entry in names.
    if (v.threads.insert(pthread_self()).second) {
        // Linux limits a thread name to 16 bytes with its terminator, so no name is cut short
        // here.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        v.names.emplace_back(pthread_self(), name);
    }
}

// bytes is only the size reported to InRowBands. No buffer of that size exists, since the band
// just counts its rows.
struct Cover {
    size_t rows, bytes;
};

// Two rows of a large pass have fewer rows than bands; one row is never split.
const Cover kCovers[] = {{1, 8u << 20}, {2, 8u << 20}, {3, 8u << 20}, {7, 8u << 20}, {1080, 8u << 20},
                         {2161, 33u << 20}, {1080, hx::kBandedBytes - 1}};

TEST(RowBands, EveryRowIsWorkedExactlyOnce) {
    for (const Cover& c : kCovers) {
        Visits v;
        // The trailing parentheses set every counter to zero; without them the check for exactly 1
        // would start from indeterminate values.
        v.rows.reset(new std::atomic<int>[c.rows]());
        auto band = [&](size_t first, size_t count) {
            // A failure here returns from the band alone, before Visit can index past the
            // counters. The rows it leaves out then fail the check after the pass.
            ASSERT_LE(first + count, c.rows);
            Visit(v, first, count);
        };
        // From here on v is read without its lock, which relies on InRowBands returning only after
        // the last band has finished.
        hx::InRowBands(c.rows, c.bytes, band);
        for (size_t y = 0; y < c.rows; ++y) ASSERT_EQ(1, v.rows[y].load()) << c.rows << " rows, row " << y;
        // A single row, or a pass even one byte below the limit, must be one call on one thread.
        // For the other covers only the row counts are checked.
        if (c.rows == 1 || c.bytes < hx::kBandedBytes) {
            EXPECT_EQ(1, v.calls) << c.rows << " rows";
            EXPECT_EQ(1u, v.threads.size());
        }
    }
}

TEST(RowBands, HelpersAreTheLibrarysNamedThreadsOnTheCallersProcessors) {
    cpu_set_t mask;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof mask, &mask));
    // The caller works bands too, so helpers are expected only from the second processor on.
    if (CPU_COUNT(&mask) < 2) GTEST_SKIP() << "one processor: no helper is started";
    // Bands long enough that every helper wakes in time for one.
    Visits v;
    v.rows.reset(new std::atomic<int>[64]());
    auto band = [&](size_t first, size_t count) {
        Visit(v, first, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cpu_set_t own;
        // Process id 0 means the calling thread, so inside a band this reads the mask of whichever
        // thread is working it, helper or caller.
        ASSERT_EQ(0, sched_getaffinity(0, sizeof own, &own));
        EXPECT_TRUE(CPU_EQUAL(&own, &mask));
    };
    hx::InRowBands(64, 64u << 20, band);
    const size_t helpers = hx::RowBandHelpers();
    EXPECT_GE(helpers, 1u);
    EXPECT_LE(helpers, static_cast<size_t>(CPU_COUNT(&mask) - 1));
    // The caller is the one added: with four processors there are at most 3 helpers and so 4
    // threads. A helper that started but got no band would break the equality.
    EXPECT_EQ(helpers + 1, v.threads.size());
    for (const auto& [thread, name] : v.names) {
        if (!pthread_equal(thread, pthread_self())) {
            EXPECT_EQ("hx-row-bands", name);
        }
    }
}

// Passes from two recorders' threads at once: one has the helpers, the
// other works alone, and neither sees the other's rows.
TEST(RowBands, PassesFromTwoThreadsAtOnceStayApart) {
    // 1200 rows of 8192 bytes are 9830400 bytes, more than the 8 MiB that the covers above use for
    // a large pass.
    const size_t rows = 1200, rowBytes = 8192;
    // Different seeds make a row taken from the other pass show up in the comparison.
    const std::vector<uint8_t> a = RandomBytes(rows * rowBytes, 1), b = RandomBytes(rows * rowBytes, 2);
    auto run = [&](const std::vector<uint8_t>& from) {
        for (int round = 0; round < 20; ++round) {
            // A new zeroed target each round, so bytes from an earlier round cannot stand in for a
            // row that was missed.
            std::vector<uint8_t> to(from.size());
            auto band = [&](size_t first, size_t count) {
                hx::kernels::CopyRows(from.data() + first * rowBytes, rowBytes, to.data() + first * rowBytes,
                                      rowBytes, rowBytes, count);
            };
            hx::InRowBands(rows, from.size(), band);
            ASSERT_EQ(0, std::memcmp(to.data(), from.data(), from.size()));
        }
    };
    std::thread other([&] { run(b); });
    run(a);
    // A fatal assertion inside run leaves only that lambda, so the join is still reached;
    // destroying a joinable std::thread would end the program.
    other.join();
}

struct Shape {
    UINT width, height, padding;  // padding: bytes past each source row
};

// Odd heights, a single row, rows fewer than bands, small and large.
const Shape kShapes[] = {{3840, 2160, 0}, {3840, 2161, 12}, {1920, 1080, 0}, {1921, 1079, 4},
                         {1048576, 1, 0}, {524289, 2, 8},   {400000, 3, 0},  {640, 480, 0}};

class BandedPasses : public hx::test::ImagingTest {};

// Each reference result feeds the next: expected holds the source without padding, bgra is made
// from expected, and flipped from bgra. The first assertion that fails therefore names the copy at
// fault.
TEST_F(BandedPasses, GiveTheBytesOfOnePass) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // For the shape 1921 wide with padding 4, rowBytes is 7684 and stride 7688, so a copy that
        // confuses the two drifts by 4 bytes a row.
        const size_t rowBytes = size_t{s.width} * 4, stride = rowBytes + s.padding;
        std::vector<uint8_t> rgba = RandomBytes(stride * s.height, s.width + s.height);

        hx::ComRef<IWICBitmap> bitmap;
        ASSERT_EQ(S_OK, factory->CreateBitmapFromMemory(s.width, s.height, GUID_WICPixelFormat32bppRGBA,
                                                        static_cast<UINT>(stride), static_cast<UINT>(rgba.size()),
                                                        rgba.data(), bitmap.Put()));
        std::vector<uint8_t> expected(rowBytes * s.height);
        hx::kernels::CopyRows_ref(rgba.data(), stride, expected.data(), rowBytes, rowBytes, s.height);
        std::vector<uint8_t> got(expected.size());
        // A null rectangle asks for the whole bitmap. The target rows are packed, so the source
        // padding must not appear in got.
        ASSERT_EQ(S_OK, bitmap->CopyPixels(nullptr, static_cast<UINT>(rowBytes), static_cast<UINT>(got.size()),
                                           got.data()));
        ASSERT_EQ(0, std::memcmp(got.data(), expected.data(), got.size())) << "the bitmap's copy";

        hx::ComRef<IWICFormatConverter> converter;
        ASSERT_EQ(S_OK, factory->CreateFormatConverter(converter.Put()));
        ASSERT_EQ(S_OK, converter->Initialize(bitmap.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                              nullptr, 0.0, WICBitmapPaletteTypeCustom));
        hx::ComRef<IWICBitmap> converted;
        ASSERT_EQ(S_OK, factory->CreateBitmapFromSource(converter.get(), WICBitmapNoCache, converted.Put()));
        std::vector<uint8_t> bgra(expected.size());
        hx::kernels::SwizzleRows_ref(expected.data(), rowBytes, bgra.data(), rowBytes, s.width, s.height);
        ASSERT_EQ(S_OK, converted->CopyPixels(nullptr, static_cast<UINT>(rowBytes), static_cast<UINT>(got.size()),
                                              got.data()));
        ASSERT_EQ(0, std::memcmp(got.data(), bgra.data(), got.size())) << "the swizzle";

        // Bottom-up into a buffer with guard bytes on both sides, as the
        // recorder copies converted rows into its media buffer.
        const size_t guard = 64;
        std::vector<uint8_t> media(got.size() + 2 * guard, 0x5A), flipped(got.size());
        // The source is walked from its last row with a negative stride. At 400000x3 a row is
        // 1600000 bytes, so the walk starts at byte 3200000 and ends at 0; with a single row it
        // starts at bgra itself.
        const uint8_t* last = bgra.data() + (s.height - 1) * rowBytes;
        ASSERT_EQ(S_OK, MFCopyImage(media.data() + guard, static_cast<LONG>(rowBytes), last,
                                    -static_cast<LONG>(rowBytes), static_cast<DWORD>(rowBytes), s.height));
        hx::kernels::CopyRows_ref(last, -static_cast<ptrdiff_t>(rowBytes), flipped.data(), rowBytes, rowBytes,
                                  s.height);
        ASSERT_EQ(0, std::memcmp(media.data() + guard, flipped.data(), flipped.size())) << "the bottom-up copy";
        // The picture lies between the two guards, so a band that writes just before its first row
        // or just past its last one changes a byte here.
        for (size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(0x5A, media[i]);
            ASSERT_EQ(0x5A, media[guard + flipped.size() + i]);
        }
    }
}

}  // namespace
