/*
 * Turns a numeric result code into short text for a failure line, by a linear search of a constant
 * table and a fallback to the bare hex number; it keeps no mutable state, so threads may call it
 * at once.
 */
#include "result_text.h"

#include <cstdio>

namespace hx {
namespace {

struct NamedResult {
    // Held unsigned because these codes have the top bit set and would not fit a positive int32_t.
    uint32_t value;
    const char* name;
};

// The codes the recorders and both platforms report most; the values are
// the platform's documented ones.
constexpr NamedResult kNames[] = {
    {0x80004001u, "not implemented"},
    {0x80004003u, "invalid pointer"},
    {0x80004005u, "unspecified failure"},
    {0x8000FFFFu, "unexpected call"},
    {0x80040154u, "class not registered"},
    {0x80070002u, "file not found"},
    {0x80070003u, "path not found"},
    {0x80070005u, "access denied"},
    {0x8007000Eu, "out of memory"},
    {0x8007001Du, "write fault"},
    {0x80070020u, "sharing violation"},
    {0x80070057u, "invalid argument"},
    {0x80070070u, "disk full"},
    {0x80070216u, "arithmetic overflow"},
    {0x800401F0u, "COM not initialized on this thread"},
    {0xC00D36B4u, "media type not supported"},
    {0xC00D36B2u, "request not valid in this state"},
    {0xC00D36B3u, "invalid stream number"},
    {0xC00D4A44u, "no frame was recorded"},
    {0xC00D36E6u, "attribute not found"},
    {0xC00D36B6u, "media framework not started"},
    {0xC00D3E85u, "shut down"},
    {0x88982F04u, "wrong state"},
    {0x88982F0Cu, "not initialized"},
    {0x88982F81u, "operation not supported"},
    {0x88982F70u, "no frames were written"},
};

}  // namespace

// Output that does not fit is cut by snprintf and still ends in NUL; with a null buffer or zero
// capacity nothing is written.
void DescribeResult(int32_t result, char* text, size_t capacity) noexcept {
    if (!text || capacity == 0) return;
    // The conversion keeps the bit pattern, so -2147467259 becomes 0x80004005 and matches
    // "unspecified failure".
    const uint32_t value = static_cast<uint32_t>(result);
    for (const NamedResult& named : kNames) {
        if (named.value == value) {
#if defined(_WIN32)
            std::snprintf(text, capacity, "0x%08X (%s)", static_cast<unsigned>(value), named.name);
#else
            // The codes are the Windows platform's; elsewhere nobody looks them up.
            std::snprintf(text, capacity, "%s", named.name);
#endif
            return;
        }
    }
#if defined(_WIN32)
    std::snprintf(text, capacity, "0x%08X", static_cast<unsigned>(value));
#else
    // A code not in the table keeps its number here, as the only clue left: 0x80004002 gives
    // "error 0x80004002".
    std::snprintf(text, capacity, "error 0x%08X", static_cast<unsigned>(value));
#endif
}

}  // namespace hx
