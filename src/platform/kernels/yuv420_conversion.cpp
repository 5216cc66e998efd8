#include "kernels/yuv420_conversion.h"

#include <algorithm>

#include "kernels/kernel_dispatch.h"

namespace hx::kernels {
namespace {

// Fixed point, 16 fractional bits. Chroma weights apply to the sums of a
// block's four pixels (so each is a quarter of the matrix weight times
// 224/255); each row sums to zero, so grey has no chroma.
constexpr int kCbR = -1649, kCbG = -5547, kCbB = 7196;
constexpr int kCrR = 7196, kCrG = -6536, kCrB = -660;
// Luma: 219/255 of (R + G + B) / 3 per pixel, plus per block 219/255 of
// (matrix weight - 1/3) on each channel's sum over four; these also sum to
// zero, so grey keeps the plain matrix luma.
constexpr int kSum = 18761;
constexpr int kLumaR = -1699, kLumaG = 5373, kLumaB = -3674;
constexpr int kLumaBase = (16 << 16) + (1 << 15);
constexpr int kChromaBase = (128 << 16) + (1 << 15);

inline uint8_t Clamp16(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255 << 16) >> 16); }

// One block from its four pixels (0, 1 above 2, 3) as pointers to their
// first byte; R at offset r, B at 2 - r.
inline void Block(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int r,
                  uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
    const int b = 2 - r;
    const int sR = p0[r] + p1[r] + p2[r] + p3[r];
    const int sG = p0[1] + p1[1] + p2[1] + p3[1];
    const int sB = p0[b] + p1[b] + p2[b] + p3[b];
    const int base = kLumaBase + kLumaR * sR + kLumaG * sG + kLumaB * sB;
    y0[0] = Clamp16(base + kSum * (p0[0] + p0[1] + p0[2]));
    y0[1] = Clamp16(base + kSum * (p1[0] + p1[1] + p1[2]));
    y1[0] = Clamp16(base + kSum * (p2[0] + p2[1] + p2[2]));
    y1[1] = Clamp16(base + kSum * (p3[0] + p3[1] + p3[2]));
    *u = Clamp16(kChromaBase + kCbR * sR + kCbG * sG + kCbB * sB);
    *v = Clamp16(kChromaBase + kCrR * sR + kCrG * sG + kCrB * sB);
}

// The blocks of one pair of rows from column block `from` on, with the
// source's edge repeated.
void EdgeBlocks(const uint8_t* row0, const uint8_t* row1, int r, size_t srcWidth, const Yuv420Picture& out,
                uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, size_t from) {
    for (size_t i = from; i < out.width / 2; ++i) {
        const size_t x0 = std::min(2 * i, srcWidth - 1), x1 = std::min(2 * i + 1, srcWidth - 1);
        Block(row0 + 4 * x0, row0 + 4 * x1, row1 + 4 * x0, row1 + 4 * x1, r, y0 + 2 * i, y1 + 2 * i, u + i, v + i);
    }
}

// Whole blocks inside the source, written so that the compiler keeps the
// four pixels of a block and its outputs in vector lanes.
template <int R>
inline void InnerBlocks(const uint8_t* __restrict row0, const uint8_t* __restrict row1, uint8_t* __restrict y0,
                        uint8_t* __restrict y1, uint8_t* __restrict u, uint8_t* __restrict v, size_t blocks) {
    constexpr int B = 2 - R;
    for (size_t i = 0; i < blocks; ++i) {
        const uint8_t* a = row0 + 8 * i;
        const uint8_t* c = row1 + 8 * i;
        const int sR = a[R] + a[4 + R] + c[R] + c[4 + R];
        const int sG = a[1] + a[5] + c[1] + c[5];
        const int sB = a[B] + a[4 + B] + c[B] + c[4 + B];
        const int base = kLumaBase + kLumaR * sR + kLumaG * sG + kLumaB * sB;
        y0[2 * i] = Clamp16(base + kSum * (a[0] + a[1] + a[2]));
        y0[2 * i + 1] = Clamp16(base + kSum * (a[4] + a[5] + a[6]));
        y1[2 * i] = Clamp16(base + kSum * (c[0] + c[1] + c[2]));
        y1[2 * i + 1] = Clamp16(base + kSum * (c[4] + c[5] + c[6]));
        u[i] = Clamp16(kChromaBase + kCbR * sR + kCbG * sG + kCbB * sB);
        v[i] = Clamp16(kChromaBase + kCrR * sR + kCrG * sG + kCrB * sB);
    }
}

using InnerFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, size_t);

template <int R>
void InnerPlain(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                size_t blocks) {
    InnerBlocks<R>(row0, row1, y0, y1, u, v, blocks);
}

#if defined(__x86_64__) || defined(__i386__)
template <int R>
__attribute__((target("avx2"))) void InnerAvx2(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                                               uint8_t* u, uint8_t* v, size_t blocks) {
    InnerBlocks<R>(row0, row1, y0, y1, u, v, blocks);
}
#endif

const uint8_t* SourceRow(const uint8_t* src, ptrdiff_t srcStride, size_t srcHeight, size_t y) {
    return src + static_cast<ptrdiff_t>(std::min(y, srcHeight - 1)) * srcStride;
}

}  // namespace

void ConvertToYuv420_ref(const uint8_t* src, ptrdiff_t srcStride, ChannelOrder order, size_t srcWidth,
                         size_t srcHeight, const Yuv420Picture& out, size_t firstPair, size_t pairs) {
    if (srcWidth == 0 || srcHeight == 0) return;
    const int r = order == ChannelOrder::Rgbx ? 0 : 2;
    for (size_t j = firstPair; j < firstPair + pairs; ++j) {
        const uint8_t* row0 = SourceRow(src, srcStride, srcHeight, 2 * j);
        const uint8_t* row1 = SourceRow(src, srcStride, srcHeight, 2 * j + 1);
        EdgeBlocks(row0, row1, r, srcWidth, out, out.y + static_cast<ptrdiff_t>(2 * j) * out.yStride,
                   out.y + static_cast<ptrdiff_t>(2 * j + 1) * out.yStride,
                   out.u + static_cast<ptrdiff_t>(j) * out.uStride, out.v + static_cast<ptrdiff_t>(j) * out.vStride, 0);
    }
}

void ConvertToYuv420(const uint8_t* src, ptrdiff_t srcStride, ChannelOrder order, size_t srcWidth, size_t srcHeight,
                     const Yuv420Picture& out, size_t firstPair, size_t pairs) {
    if (srcWidth == 0 || srcHeight == 0) return;
    const bool rgb = order == ChannelOrder::Rgbx;
    InnerFn inner = rgb ? InnerPlain<0> : InnerPlain<2>;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasAvx2()) inner = rgb ? InnerAvx2<0> : InnerAvx2<2>;
#endif
    const int r = rgb ? 0 : 2;
    const size_t inside = std::min(srcWidth / 2, out.width / 2);
    for (size_t j = firstPair; j < firstPair + pairs; ++j) {
        const uint8_t* row0 = SourceRow(src, srcStride, srcHeight, 2 * j);
        const uint8_t* row1 = SourceRow(src, srcStride, srcHeight, 2 * j + 1);
        uint8_t* y0 = out.y + static_cast<ptrdiff_t>(2 * j) * out.yStride;
        uint8_t* y1 = out.y + static_cast<ptrdiff_t>(2 * j + 1) * out.yStride;
        uint8_t* u = out.u + static_cast<ptrdiff_t>(j) * out.uStride;
        uint8_t* v = out.v + static_cast<ptrdiff_t>(j) * out.vStride;
        inner(row0, row1, y0, y1, u, v, inside);
        EdgeBlocks(row0, row1, r, srcWidth, out, y0, y1, u, v, inside);
    }
}

}  // namespace hx::kernels
