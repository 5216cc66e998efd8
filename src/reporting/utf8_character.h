// One UTF-8 character read from bytes: for the Linux file-name conversions,
// which read names as UTF-8 in the default locale, and for the failure
// reports, which show names as UTF-8 text wherever it is valid.
#pragma once

namespace hx {

// Decodes the character at s. Returns its length in bytes, 0 at the NUL, or
// -1 when s does not start a valid character (a stray continuation byte, a
// sequence cut short, overlong, a surrogate or beyond U+10FFFF).
inline int DecodeUtf8(const unsigned char* s, char32_t* out) {
    const unsigned char b = s[0];
    if (b == 0) return 0;
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    int len;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;  // also stops at the NUL
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    *out = cp;
    return len;
}

}  // namespace hx
