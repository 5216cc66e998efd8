#include "escaped_text.h"

#include <cstring>

#include "utf8_character.h"

namespace hx {
namespace {

// Characters that are valid UTF-8 but must not reach a terminal as they are.
bool ShownEscaped(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return true;   // C0 controls and DEL
    if (cp >= 0x80 && cp <= 0x9F) return true;  // C1 controls (CSI, OSC, NEL...)
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return true;
    if (cp >= 0x2028 && cp <= 0x202E) return true;  // separators, embeddings, overrides
    return cp >= 0x2066 && cp <= 0x2069;            // isolates
}

const char kHex[] = "0123456789abcdef";

class EscapedWriter {
public:
    EscapedWriter(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

    // Writes piece whole or not at all; false when it does not fit.
    bool Write(const char* piece, size_t length, bool literalBackslash) {
        // A backslash written as itself reads as one unless an escape or
        // another backslash follows it, which would join with it.
        const bool joins = afterBackslash_ && (piece[0] == '\\' || piece[0] == 'x' || piece[0] == 'u');
        const size_t needed = length + (joins ? 1 : 0);
        if (used_ + needed >= capacity_) return false;
        if (joins) out_[used_++] = '\\';
        std::memcpy(out_ + used_, piece, length);
        used_ += length;
        out_[used_] = '\0';
        afterBackslash_ = literalBackslash;
        return true;
    }

    bool WriteByte(unsigned char byte) {
        const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        return Write(escape, sizeof escape, false);
    }

    bool WriteCharacter(char32_t cp) {
        if (cp < 0x80) return WriteByte(static_cast<unsigned char>(cp));
        const char escape[6] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF],
                                kHex[cp & 0xF]};
        return Write(escape, sizeof escape, false);
    }

    size_t used() const { return used_; }

private:
    char* out_;
    size_t capacity_;
    size_t used_ = 0;
    bool afterBackslash_ = false;
};

}  // namespace

size_t EscapeText(const char* text, char* out, size_t capacity) noexcept {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    EscapedWriter writer(out, capacity);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        char32_t cp = 0;
        const int length = DecodeUtf8(s, &cp);
        if (length == 0) break;
        bool written;
        if (length < 0) {
            written = writer.WriteByte(*s);
            ++s;
        } else {
            written = ShownEscaped(cp) ? writer.WriteCharacter(cp)
                                       : writer.Write(reinterpret_cast<const char*>(s), static_cast<size_t>(length),
                                                      cp == '\\');
            s += length;
        }
        if (!written) break;
    }
    return writer.used();
}

}  // namespace hx
