// Passes over the rows of a large picture, split into bands that a few
// threads of the library's own work at once, the calling thread among them.
// The helpers are started for the pass and joined before it returns, at
// most a few, never more than the calling thread's processors less one, so
// none outlives the call (nor a recording's callback). Where no helper can
// start, or the picture is small, the caller works every band itself:
// slower, never different.
#pragma once

#include <cstddef>

namespace hx {

// Calls band(context, firstRow, rowCount) over disjoint bands covering rows
// [0, rows), and returns once every band is done. bytes is what the pass
// moves; below kBandedBytes it is one band on the calling thread.
void InRowBands(size_t rows, size_t bytes, void (*band)(void*, size_t, size_t), void* context);
template <class Band>
void InRowBands(size_t rows, size_t bytes, Band& band) {
    InRowBands(rows, bytes, [](void* f, size_t first, size_t count) { (*static_cast<Band*>(f))(first, count); },
               &band);
}

// Passes smaller than this (a 1080p picture is 8 MB) stay on one thread:
// waking helpers costs more than they save.
constexpr size_t kBandedBytes = size_t{4} << 20;

// Helpers the last large pass had (tests).
size_t RowBandHelpers();

}  // namespace hx
