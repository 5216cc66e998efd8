// Which pixels of a row differ from the row the frame before showed, as
// opaque colours 0x00RRGGBB (alpha is ignored): every pixel's colour is kept
// for the next frame, and those that changed are gathered in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::kernels {

// Reads width RGBA pixels of row; sets changed[x] to 1 where the colour
// differs from previous[x] (everywhere when whole), else 0; stores each
// colour in previous[x]; appends the colours that differ to gathered (room
// for width) and returns how many. Past that count gathered may be
// overwritten.
size_t GatherChangedRow(const uint8_t* row, size_t width, bool whole, uint32_t* previous, uint8_t* changed,
                        uint32_t* gathered);
size_t GatherChangedRow_ref(const uint8_t* row, size_t width, bool whole, uint32_t* previous, uint8_t* changed,
                            uint32_t* gathered);

}  // namespace hx::kernels
