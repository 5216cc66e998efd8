#include "picture_converter.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

namespace hx::media {
namespace {

// A band under this many pairs of rows costs more to hand over than to
// convert (a 1080p picture converts in about a millisecond on one thread).
constexpr size_t kLeastPairsPerBand = 128;

}  // namespace

PictureConverter::~PictureConverter() {
    for (size_t i = 0; i < bands_; ++i) threads_[i]->WaitUntilDone();
}

HRESULT PictureConverter::Open(int width, int height, int slice_threads) {
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return E_INVALIDARG;
    width_ = width;
    height_ = height;
    const size_t pairs = static_cast<size_t>(height) / 2;
    const size_t wanted = std::clamp<size_t>(pairs / kLeastPairsPerBand, 1, static_cast<size_t>(std::max(slice_threads, 1)));
    threads_.reset(new (std::nothrow) std::unique_ptr<BandThread>[wanted]);
    if (!threads_) return E_OUTOFMEMORY;
    // Fewer bands when memory is short: only the first is needed.
    for (bands_ = 0; bands_ < wanted; ++bands_) {
        threads_[bands_].reset(new (std::nothrow) BandThread(1));
        if (!threads_[bands_]) break;
    }
    return bands_ > 0 ? S_OK : E_OUTOFMEMORY;
}

void PictureConverter::Begin(const uint8_t* pixels, int stride, AVFrame* out) {
    pixels_ = pixels;
    stride_ = stride;
    target_ = kernels::Yuv420Picture{out->data[0],     out->data[1],     out->data[2],
                                     out->linesize[0], out->linesize[1], out->linesize[2],
                                     static_cast<size_t>(width_), static_cast<size_t>(height_)};
    // The jobs capture nothing but this and a number, so they need no
    // allocation; the queue may, and without memory a band converts here.
    for (size_t band = 0; band < bands_; ++band) threads_[band]->Post([this, band] { ConvertBand(band); });
}

HRESULT PictureConverter::Finish() {
    for (size_t band = 0; band < bands_; ++band) threads_[band]->WaitUntilDone();
    return S_OK;
}

void PictureConverter::ConvertBand(size_t band) {
    const size_t pairs = static_cast<size_t>(height_) / 2;
    const size_t first = pairs * band / bands_, end = pairs * (band + 1) / bands_;
    kernels::ConvertToYuv420(pixels_, stride_, kernels::ChannelOrder::Bgrx, static_cast<size_t>(width_),
                             static_cast<size_t>(height_), target_, first, end - first);
}

}  // namespace hx::media
