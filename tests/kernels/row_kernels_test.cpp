// Row kernels (RGBA/BGRA swizzle and row copy): the fast path must equal the
// reference on odd widths, misaligned pointers and upward walks, and neither
// may write outside the pixels it owns (row padding included).
#include <gtest/gtest.h>

#include <cstring>

#include "kernel_test_support.h"
#include "kernels/row_copy.h"
#include "kernels/swizzle.h"

namespace {

using kernel_test::GuardedBuffer;
using kernel_test::kSentinel;

using RowKernel = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, size_t, size_t);

// The pads are bytes added to each row's stride, and the misalign values are handed to
// GuardedBuffer to shift the start of the data. Width counts elements, whose size in bytes
// CompareOnShape takes as bpp.
struct Shape {
    size_t width, rows, srcPad, dstPad, srcMisalign, dstMisalign;
    bool upward;
};

// With 4 bytes per element, {3, 5, 0, 5, 0, 1, true} gives 12-byte rows, a source stride of 12, a
// destination stride of 17 and an 85-byte destination. Sizes here stay above zero; empty ones have
// their own test.
const Shape kShapes[] = {
    {1, 1, 0, 0, 0, 0, false},  {1, 4, 0, 3, 1, 2, true},   {3, 5, 1, 0, 3, 0, false},  {3, 5, 0, 5, 0, 1, true},
    {7, 3, 4, 4, 2, 3, false},  {7, 9, 0, 0, 1, 1, true},   {33, 2, 7, 1, 0, 3, true},  {33, 7, 0, 0, 3, 3, false},
    {64, 3, 0, 0, 0, 0, false}, {257, 4, 9, 2, 1, 0, true}, {640, 2, 0, 0, 2, 1, false},
};

// Runs `fast` and `ref` over random pixels for one shape, `bpp` bytes per
// element of width; returns the output of the fast kernel (guards checked).
void CompareOnShape(RowKernel fast, RowKernel ref, size_t bpp, const Shape& s, uint32_t seed) {
    const size_t rowBytes = s.width * bpp;
    const size_t srcStride = rowBytes + s.srcPad, dstStride = rowBytes + s.dstPad;
    GuardedBuffer src(srcStride * s.rows, s.srcMisalign);
    kernel_test::FillRandom(src.data(), src.size(), seed);
    // Both outputs share stride and misalignment, so they can be compared byte for byte. Nothing
    // fills them here: the padding check below relies on a new GuardedBuffer already holding
    // kSentinel.
    GuardedBuffer outFast(dstStride * s.rows, s.dstMisalign), outRef(dstStride * s.rows, s.dstMisalign);
    // Only the source is ever walked upward. Both kernels get the same first row and signed
    // stride, and the destination stride stays positive.
    const auto walk = kernel_test::Walk(src.data(), srcStride, s.rows, s.upward);

    fast(walk.first, walk.stride, outFast.data(), static_cast<ptrdiff_t>(dstStride), s.width, s.rows);
    ref(walk.first, walk.stride, outRef.data(), static_cast<ptrdiff_t>(dstStride), s.width, s.rows);

    EXPECT_TRUE(outFast.GuardsIntact());
    EXPECT_TRUE(outRef.GuardsIntact());
    EXPECT_EQ(0, std::memcmp(outFast.data(), outRef.data(), outFast.size()));
    // The memcmp alone would pass if both kernels wrote the same bytes into the padding, hence
    // this separate look. A failed ASSERT leaves only this function, so the caller goes on to its
    // next shape.
    for (size_t y = 0; y < s.rows; ++y)
        for (size_t i = rowBytes; i < dstStride; ++i)
            ASSERT_EQ(kSentinel, outFast.data()[y * dstStride + i]) << "row padding written, row " << y;
}

void SwizzleFast(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, size_t w, size_t r) {
    hx::kernels::SwizzleRows(s, ss, d, ds, w, r);
}
void CopyFast(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, size_t w, size_t r) {
    hx::kernels::CopyRows(s, ss, d, ds, w, r);
}
void StreamFast(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, size_t w, size_t r) {
    hx::kernels::StreamRows(s, ss, d, ds, w, r);
}

TEST(KernelRows, SwizzleFastMatchesReference) {
    uint32_t seed = 1;
    for (const Shape& s : kShapes) {
        // CompareOnShape does not name the shape in its failures; this trace adds it.
        SCOPED_TRACE(testing::Message() << "width " << s.width << " rows " << s.rows << " upward " << s.upward);
        CompareOnShape(SwizzleFast, hx::kernels::SwizzleRows_ref, 4, s, seed++);
    }
}

TEST(KernelRows, CopyFastMatchesReference) {
    uint32_t seed = 100;
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << "bytes " << s.width << " rows " << s.rows << " upward " << s.upward);
        CompareOnShape(CopyFast, hx::kernels::CopyRows_ref, 1, s, seed++);
        // Whole pixels too, the way frames are copied.
        CompareOnShape(CopyFast, hx::kernels::CopyRows_ref, 4, s, seed++);
        // StreamRows is held to the same reference as CopyRows, so the two must give identical
        // bytes.
        CompareOnShape(StreamFast, hx::kernels::CopyRows_ref, 1, s, seed++);
        CompareOnShape(StreamFast, hx::kernels::CopyRows_ref, 4, s, seed++);
    }
}

// The meaning of both kernels on a fixture small enough to read: two rows of
// two pixels, walked upward, into a destination with one padding byte.
TEST(KernelRows, SwizzleAndCopyOnKnownPixels) {
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference" : "fast");
        // The conditional needs one common type, so each kernel and its reference must keep
        // matching signatures.
        const auto swizzle = reference ? hx::kernels::SwizzleRows_ref : hx::kernels::SwizzleRows;
        const auto copy = reference ? hx::kernels::CopyRows_ref : hx::kernels::CopyRows;
        uint8_t swizzled[18];
        std::memset(swizzled, kSentinel, sizeof swizzled);
        // Starting at src + 8 with stride -8 reads the row beginning 11 first, then the one
        // beginning 1. The destination stride of 9 leaves bytes 8 and 17 as padding.
        swizzle(src + 8, -8, swizzled, 9, 2, 2);
        // The first and third bytes of each pixel trade places while the second and fourth stay:
        // 11, 12, 13, 14 becomes 13, 12, 11, 14.
        const uint8_t wantSwizzled[18] = {13, 12, 11, 14, 17, 16, 15, 18, kSentinel,
                                          3,  2,  1,  4,  7,  6,  5,  8,  kSentinel};
        EXPECT_EQ(0, std::memcmp(wantSwizzled, swizzled, sizeof swizzled));

        uint8_t copied[18];
        std::memset(copied, kSentinel, sizeof copied);
        // The copy's width is in bytes, so the same row that was 2 pixels to the swizzle is 8
        // here.
        copy(src + 8, -8, copied, 9, 8, 2);
        const uint8_t wantCopied[18] = {11, 12, 13, 14, 15, 16, 17, 18, kSentinel,
                                        1,  2,  3,  4,  5,  6,  7,  8,  kSentinel};
        EXPECT_EQ(0, std::memcmp(wantCopied, copied, sizeof copied));
    }
}

TEST(KernelRows, ZeroRowsOrWidthTouchNothing) {
    GuardedBuffer src(64, 1), dst(64, 3);
    kernel_test::FillRandom(src.data(), src.size(), 7);
    dst.Fill(kSentinel);
    // Each call has one dimension at zero and the other at a size that would fill 16-byte rows or
    // all four rows of the 64-byte buffer, so a kernel that ignored the zero would disturb the
    // sentinels.
    hx::kernels::SwizzleRows(src.data(), 16, dst.data(), 16, 0, 4);
    hx::kernels::SwizzleRows(src.data(), 16, dst.data(), 16, 4, 0);
    hx::kernels::CopyRows(src.data(), 16, dst.data(), 16, 0, 4);
    hx::kernels::CopyRows(src.data(), 16, dst.data(), 16, 16, 0);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(kSentinel, dst.data()[i]);
    EXPECT_TRUE(dst.GuardsIntact());
}

}  // namespace
