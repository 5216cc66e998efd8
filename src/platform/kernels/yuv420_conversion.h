// 32-bit RGB pictures to BT.709 limited-range 4:2:0 in one pass: channel
// order and row direction are read as they come, so neither a swizzle nor a
// flip needs a pass of its own.
//
// Chroma is the mean of each 2x2 block, the closest fit for a decoder that
// repeats a chroma sample over its block. Luma is then chosen for that
// chroma: each sample is the block's luma plus the pixel's own departure
// from the block's mean of R, G and B, which puts back as much of the
// detail chroma loses as a single luma sample can carry (the plain matrix
// luma leaves it out, visibly on fine colour detail and fast-changing
// pictures).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::kernels {

enum class ChannelOrder { Rgbx, Bgrx };

struct Yuv420Picture {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    ptrdiff_t yStride, uStride, vStride;
    size_t width;   // of the luma plane, even; chroma planes are half of it
    size_t height;  // even
};

// Converts a srcWidth x srcHeight picture (rows srcStride bytes apart;
// negative walks upward from src) into out, whose sides may exceed the
// source's: columns and rows beyond it repeat the last ones. Only chroma
// rows [firstPair, firstPair + pairs) are written, with their two luma rows
// each, so slices of a picture convert on different threads.
void ConvertToYuv420_ref(const uint8_t* src, ptrdiff_t srcStride, ChannelOrder order, size_t srcWidth,
                         size_t srcHeight, const Yuv420Picture& out, size_t firstPair, size_t pairs);
void ConvertToYuv420(const uint8_t* src, ptrdiff_t srcStride, ChannelOrder order, size_t srcWidth,
                     size_t srcHeight, const Yuv420Picture& out, size_t firstPair, size_t pairs);

}  // namespace hx::kernels
