// Colour conversion of top-down B, G, R, X pictures to BT.709 limited-range
// 4:2:0, run on a thread of its own so that one picture is converted while
// the encoder takes the one before it.
#pragma once

#include <cstdint>

#include "job_thread.h"
#include "media_foundation.h"

struct AVFrame;
struct SwsContext;

namespace hx::media {

class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Pictures of width x height (even sides) in, converted by
    // slice_threads threads.
    HRESULT Open(int width, int height, int slice_threads);
    // Starts converting pixels (rows of stride bytes) into out, a 4:2:0
    // frame of the same size. Neither may be touched until Finish returns.
    void Begin(const uint8_t* pixels, int stride, AVFrame* out);
    // Waits for the conversion last begun and returns its result.
    HRESULT Finish();

private:
    HRESULT Convert();

    SwsContext* context_ = nullptr;
    AVFrame* source_ = nullptr;  // wraps the picture being converted
    int width_ = 0;
    int height_ = 0;
    // The conversion under way: set by Begin, read by the job.
    const uint8_t* pixels_ = nullptr;
    int stride_ = 0;
    AVFrame* out_ = nullptr;
    HRESULT result_ = S_OK;
    JobThread thread_{1};
};

}  // namespace hx::media
