// Colour conversion of 32-bit RGB pictures to BT.709 limited-range 4:2:0,
// run on threads of its own so that one picture is converted while the
// encoder takes the one before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "bounded_worker.h"
#include "kernels/yuv420_conversion.h"
#include "media_foundation.h"

struct AVFrame;

namespace hx::media {

class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Pictures converted into frames of width x height (even sides), in up
    // to slice_threads bands at once.
    HRESULT Open(int width, int height, int slice_threads);
    // Starts converting a top-down B, G, R, X picture of the frame's size
    // (rows of stride bytes) into out, a 4:2:0 frame of that size. Neither
    // may be touched until Finish returns.
    void Begin(const uint8_t* pixels, int stride, AVFrame* out);
    // Waits for the conversion last begun.
    HRESULT Finish();

private:
    void ConvertBand(size_t band);

    int width_ = 0;
    int height_ = 0;
    // The conversion under way: set by Begin, read by the jobs.
    const uint8_t* pixels_ = nullptr;
    ptrdiff_t stride_ = 0;
    kernels::Yuv420Picture target_{};
    // One thread a band; bands are whole pairs of rows. Each holds the one
    // job of the conversion under way.
    using BandThread = BoundedWorker<std::function<void()>>;
    std::unique_ptr<std::unique_ptr<BandThread>[]> threads_;
    size_t bands_ = 0;
};

}  // namespace hx::media
