// Whether a video sample is a picture decoding can start at, read from the
// coded data itself rather than from what the container says of it: an H.264
// sample holding an IDR slice, an HEVC sample holding an IRAP picture (IDR,
// CRA or BLA). Samples are NAL units each behind a big-endian length of the
// size the track's avcC or hvcC gives.
#pragma once

#include <optional>
#include <vector>

#include "mp4_boxes.h"
#include "mp4_movie.h"
#include "mp4_samples.h"

namespace hx::test {

// The NAL unit types of a sample, in order; empty when its lengths do not
// add up to its size or its bytes are not in the file.
std::vector<int> NalUnitTypes(const FileBytes& file, const Track& track, const Sample& sample);

// Empty when the sample cannot be read or the track is neither H.264 nor HEVC.
std::optional<bool> IsKeyFrame(const FileBytes& file, const Track& track, const Sample& sample);

}  // namespace hx::test
