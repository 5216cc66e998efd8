// Conversion to BT.709 4:2:0: the fast path must equal the reference on odd
// and padded sizes, both channel orders, upward walks and partial bands,
// without writing outside the planes; the reference must match the
// conversion's definition worked in floating point, and flat colours must
// land on the BT.709 matrix values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel_test_support.h"
#include "kernels/yuv420_conversion.h"

namespace {

using hx::kernels::ChannelOrder;
using kernel_test::GuardedBuffer;
using kernel_test::kSentinel;

// Three planes in guarded buffers, with a padded stride each.
struct Planes {
    // Width and height must be even, as chroma has half of each. For 18x10 with pad 1 the strides
    // are 19 and 10, which makes 190 bytes of luma and 50 bytes for each chroma plane.
    Planes(size_t w, size_t h, size_t pad, size_t misalign)
        : width(w), height(h), yStride(w + pad), cStride(w / 2 + pad), y(yStride * h, misalign),
          u(cStride * h / 2, misalign), v(cStride * h / 2, misalign) {}
    // The picture is built from pointers into these buffers, so this object must outlive its use.
    // Both chroma planes share cStride.
    hx::kernels::Yuv420Picture Picture() {
        return {y.data(), u.data(), v.data(), static_cast<ptrdiff_t>(yStride), static_cast<ptrdiff_t>(cStride),
                static_cast<ptrdiff_t>(cStride), width, height};
    }
    // Row padding is compared too, and the lengths come from this object alone, so both sides must
    // be built with the same size and pad.
    bool Same(const Planes& o) const {
        return std::memcmp(y.data(), o.y.data(), y.size()) == 0 && std::memcmp(u.data(), o.u.data(), u.size()) == 0 &&
               std::memcmp(v.data(), o.v.data(), v.size()) == 0;
    }
    // Guards and row padding untouched.
    bool OnlyPixelsWritten() const {
        // As in the padding loops below, this counts on the buffers starting out full of
        // kSentinel. With a pad of zero those loops have nothing to visit and the guards are the
        // whole check.
        if (!y.GuardsIntact() || !u.GuardsIntact() || !v.GuardsIntact()) return false;
        for (size_t r = 0; r < height; ++r)
            for (size_t i = width; i < yStride; ++i)
                if (y.data()[r * yStride + i] != kSentinel) return false;
        for (size_t r = 0; r < height / 2; ++r)
            for (size_t i = width / 2; i < cStride; ++i)
                if (u.data()[r * cStride + i] != kSentinel || v.data()[r * cStride + i] != kSentinel) return false;
        return true;
    }
    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The strides must stay ahead of the buffers, whose sizes are computed from them.
    size_t width, height, yStride, cStride;
    GuardedBuffer y, u, v;
};

// The output size is even and at least the source size, so an odd source leaves extra columns or
// rows to fill. One misalign value serves the source and all three planes.
struct Shape {
    size_t srcWidth, srcHeight, outWidth, outHeight, srcPad, outPad, misalign;
    bool upward;
};

// A 3x5 source into 4x6 leaves one column and one row beyond the source. What goes there is
// checked only by fast and reference agreeing, since the other tests use equal source and output
// sizes.
const Shape kShapes[] = {
    {2, 2, 2, 2, 0, 0, 0, false},       {1, 1, 2, 2, 0, 3, 1, true},        {3, 5, 4, 6, 4, 0, 3, false},
    {7, 3, 8, 4, 0, 5, 2, true},        {16, 2, 16, 2, 0, 0, 0, false},     {17, 9, 18, 10, 8, 1, 1, true},
    {31, 31, 32, 32, 0, 0, 3, false},   {33, 4, 34, 16, 12, 2, 0, true},    {9, 9, 16, 16, 0, 0, 0, false},
    {64, 6, 64, 6, 4, 7, 1, true},      {257, 7, 258, 8, 0, 3, 2, false},   {640, 4, 640, 4, 0, 0, 0, true},
};

TEST(KernelYuv420, FastMatchesReferenceOnEveryShapeAndOrder) {
    uint32_t seed = 7;
    for (const Shape& s : kShapes) {
        for (ChannelOrder order : {ChannelOrder::Rgbx, ChannelOrder::Bgrx}) {
            SCOPED_TRACE(testing::Message() << s.srcWidth << "x" << s.srcHeight << " into " << s.outWidth << "x"
                                            << s.outHeight << (s.upward ? " upward" : "")
                                            << (order == ChannelOrder::Rgbx ? " RGBX" : " BGRX"));
            const size_t srcStride = s.srcWidth * 4 + s.srcPad;
            GuardedBuffer src(srcStride * s.srcHeight, s.misalign);
            kernel_test::FillRandom(src.data(), src.size(), seed++);
            const auto walk = kernel_test::Walk(src.data(), srcStride, s.srcHeight, s.upward);
            Planes fast(s.outWidth, s.outHeight, s.outPad, s.misalign), ref(s.outWidth, s.outHeight, s.outPad, s.misalign);
            // The last two arguments are the first chroma row and the count of chroma rows, each
            // standing for two luma rows. Zero and outHeight / 2 cover the whole picture.
            hx::kernels::ConvertToYuv420(walk.first, walk.stride, order, s.srcWidth, s.srcHeight, fast.Picture(), 0,
                                         s.outHeight / 2);
            hx::kernels::ConvertToYuv420_ref(walk.first, walk.stride, order, s.srcWidth, s.srcHeight, ref.Picture(),
                                             0, s.outHeight / 2);
            EXPECT_TRUE(fast.OnlyPixelsWritten());
            EXPECT_TRUE(ref.OnlyPixelsWritten());
            EXPECT_TRUE(fast.Same(ref));
            EXPECT_TRUE(src.GuardsIntact());
        }
    }
}

// Bands converted one after another, in any split, make the whole picture.
TEST(KernelYuv420, BandsTogetherMakeTheWholePicture) {
    const size_t w = 50, h = 22;
    GuardedBuffer src(w * 4 * h, 0);
    kernel_test::FillRandom(src.data(), src.size(), 3);
    Planes whole(w, h, 0, 0), banded(w, h, 0, 0);
    hx::kernels::ConvertToYuv420(src.data(), w * 4, ChannelOrder::Bgrx, w, h, whole.Picture(), 0, h / 2);
    for (size_t first : {0u, 1u, 4u, 10u}) {
        // The picture's 11 chroma rows are split as 0-1, 1-4, 4-10 and 10-11, which are bands of
        // 1, 3, 6 and 1 rows. Each call still gets the whole source and the whole picture; only
        // the band arguments move.
        const size_t end = first == 0 ? 1 : first == 1 ? 4 : first == 4 ? 10 : h / 2;
        hx::kernels::ConvertToYuv420(src.data(), w * 4, ChannelOrder::Bgrx, w, h, banded.Picture(), first, end - first);
    }
    EXPECT_TRUE(banded.Same(whole));
    EXPECT_TRUE(banded.OnlyPixelsWritten());
}

// The definition in floating point: chroma of each 2x2 block's mean colour,
// luma of the block's mean plus the pixel's departure from the block's mean
// of R, G and B, all scaled to limited range.
TEST(KernelYuv420, ReferenceFollowsTheDefinition) {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const size_t w = 24, h = 10;
    std::vector<uint8_t> src(w * 4 * h);
    kernel_test::FillRandom(src.data(), src.size(), 11);
    Planes out(w, h, 0, 0);
    hx::kernels::ConvertToYuv420_ref(src.data(), w * 4, ChannelOrder::Rgbx, w, h, out.Picture(), 0, h / 2);
    for (size_t by = 0; by < h / 2; ++by) {
        for (size_t bx = 0; bx < w / 2; ++bx) {
            double mean[3] = {0, 0, 0};
            for (size_t k = 0; k < 4; ++k) {
                // k runs over the block's pixels, k / 2 picking the row and k % 2 the column. For
                // by = 1, bx = 2, k = 3 that is row 3, column 5, at byte (3 * 24 + 5) * 4 = 308.
                const uint8_t* p = &src[((2 * by + k / 2) * w + 2 * bx + k % 2) * 4];
                for (int c = 0; c < 3; ++c) mean[c] += p[c] / 4.0;
            }
            const double yBlock = kr * mean[0] + kg * mean[1] + kb * mean[2];
            // The divisors bring both differences to within 127.5 either side of zero. Pure blue
            // gives cb = 127.5, which the 224 / 255 scale turns into 128 + 112 = 240.
            const double cb = (mean[2] - yBlock) / (2 * (1 - kb)), cr = (mean[0] - yBlock) / (2 * (1 - kr));
            // Rounding to a whole byte accounts for up to 0.5 of the tolerance, leaving 0.01 for
            // the kernel's arithmetic.
            EXPECT_NEAR(128 + 224 * cb / 255, out.u.data()[by * out.cStride + bx], 0.51);
            EXPECT_NEAR(128 + 224 * cr / 255, out.v.data()[by * out.cStride + bx], 0.51);
            for (size_t k = 0; k < 4; ++k) {
                const size_t x = 2 * bx + k % 2, y = 2 * by + k / 2;
                const uint8_t* p = &src[(y * w + x) * 4];
                // The departure is an unweighted mean of the three channels, so luma can leave 0
                // to 255. In a block of three pure blue pixels and one black, yBlock is about 13.8
                // and the channel mean 63.75, so the black pixel gets about -49.9.
                const double luma = yBlock + (p[0] + p[1] + p[2]) / 3.0 - (mean[0] + mean[1] + mean[2]) / 3.0;
                // The clamp is to the byte range, not to 16 to 235: the black pixel above scales
                // to about -26.9 and is stored as 0.
                const double expected = std::fmin(255, std::fmax(0, 16 + 219 * luma / 255));
                EXPECT_NEAR(expected, out.y.data()[y * out.yStride + x], 0.51) << "pixel " << x << "," << y;
            }
        }
    }
}

// Flat pictures: the BT.709 limited-range values of the colour, in either
// channel order.
TEST(KernelYuv420, FlatColoursTakeTheMatrixValues) {
    struct Colour {
        uint8_t r, g, b, y, u, v;
    };
    // For red, luma is 16 + 219 * 0.2126 = 62.6, stored as 63; u is 128 - 224 * 0.2126 / 1.8556 =
    // 102.3, stored as 102; v reaches the top at 240.
    const Colour kColours[] = {{0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128},
                               {128, 128, 128, 126, 128, 128}, {255, 0, 0, 63, 102, 240},
                               {0, 255, 0, 173, 42, 26},    {0, 0, 255, 32, 240, 118}};
    for (const Colour& c : kColours) {
        for (ChannelOrder order : {ChannelOrder::Rgbx, ChannelOrder::Bgrx}) {
            SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
            const size_t w = 6, h = 4;
            std::vector<uint8_t> src(w * h * 4);
            for (size_t i = 0; i < w * h; ++i) {
                // Red and blue swap between bytes 0 and 2 with the order, while green stays at
                // byte 1. The expected values are the same for both, so a kernel that mixed up the
                // orders would fail on red and blue.
                src[4 * i + (order == ChannelOrder::Rgbx ? 0 : 2)] = c.r;
                src[4 * i + 1] = c.g;
                src[4 * i + (order == ChannelOrder::Rgbx ? 2 : 0)] = c.b;
                src[4 * i + 3] = 255;
            }
            Planes out(w, h, 0, 0);
            hx::kernels::ConvertToYuv420(src.data(), w * 4, order, w, h, out.Picture(), 0, h / 2);
            // With no padding the planes are contiguous, so a single index covers all 24 luma
            // bytes, and 6 in each chroma plane.
            for (size_t i = 0; i < w * h; ++i) EXPECT_EQ(c.y, out.y.data()[i]);
            for (size_t i = 0; i < w * h / 4; ++i) {
                EXPECT_EQ(c.u, out.u.data()[i]);
                EXPECT_EQ(c.v, out.v.data()[i]);
            }
        }
    }
}

// An upward walk of a bottom-up picture converts as the same picture stored
// top-down.
TEST(KernelYuv420, UpwardWalkEqualsTheFlippedPicture) {
    const size_t w = 34, h = 12, row = w * 4;
    std::vector<uint8_t> topDown(row * h), bottomUp(row * h);
    kernel_test::FillRandom(topDown.data(), topDown.size(), 5);
    // Row 0 of the top-down picture lands in stored row 11, the last one.
    for (size_t y = 0; y < h; ++y) std::memcpy(&bottomUp[(h - 1 - y) * row], &topDown[y * row], row);
    Planes a(w, h, 0, 0), b(w, h, 0, 0);
    hx::kernels::ConvertToYuv420(topDown.data(), static_cast<ptrdiff_t>(row), ChannelOrder::Rgbx, w, h, a.Picture(), 0,
                                 h / 2);
    // The walk starts at the last stored row and steps back. The stride is cast before it is
    // negated because row is unsigned.
    hx::kernels::ConvertToYuv420(&bottomUp[(h - 1) * row], -static_cast<ptrdiff_t>(row), ChannelOrder::Rgbx, w, h,
                                 b.Picture(), 0, h / 2);
    EXPECT_TRUE(a.Same(b));
}

}  // namespace
