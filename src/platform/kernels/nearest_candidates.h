// Which palette entries can be the nearest (smallest squared RGB distance)
// to some point of a cube of colours: the search grid of nearest_colour.h
// lists only those for each of its cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx::kernels {

struct ColourCandidate {
    uint8_t r, g, b, index;
};

// Copies to kept those of list[0..n) (n at most 256) whose distance to the
// nearest point of the cube [lo, lo + side) on every axis does not exceed
// the smallest distance any entry has to its own farthest corner; ties are
// kept so that the lowest index still wins them. The list's order is kept.
// Returns how many were kept.
size_t KeepPossibleNearest(const ColourCandidate* list, size_t n, const int lo[3], int side, ColourCandidate* kept);
size_t KeepPossibleNearest_ref(const ColourCandidate* list, size_t n, const int lo[3], int side,
                               ColourCandidate* kept);

}  // namespace hx::kernels
