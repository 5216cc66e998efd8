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

// The entry of list[0..n) (in index order) nearest r, g, b: the smallest
// squared distance, ties to the lowest index; 0 for an empty list.
uint8_t NearestAmong(const ColourCandidate* list, size_t n, int r, int g, int b);
inline uint8_t NearestAmong_ref(const ColourCandidate* list, size_t n, int r, int g, int b) {
    int best = 1 << 30;
    uint8_t bestIndex = 0;
    for (const ColourCandidate* c = list; c != list + n; ++c) {
        const int dr = r - c->r, dg = g - c->g, db = b - c->b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bestIndex = c->index;
        }
    }
    return bestIndex;
}
// Whether NearestAmong is faster than a plain loop over a few entries here.
bool NearestAmongIsWide();

}  // namespace hx::kernels
