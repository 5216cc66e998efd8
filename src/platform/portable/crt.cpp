#include "crt.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace {

// The default locale of POSIX systems is plain ASCII; file names there are
// UTF-8, so in that locale the conversions read and write UTF-8.
bool UsesUtf8Fallback() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

// Decodes one UTF-8 character. Returns its length, 0 at the NUL, or -1 for an
// invalid, overlong, surrogate or out-of-range sequence.
int DecodeUtf8(const unsigned char* s, char32_t* out) {
    unsigned char b = s[0];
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

// Encodes one character as UTF-8 into out (4 bytes). Returns its length or -1.
int EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return -1;
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

errno_t mbstowcs_s(size_t* pReturnValue, wchar_t* wcstr, size_t sizeInWords, const char* mbstr, size_t count) {
    if (pReturnValue) *pReturnValue = 0;
    if (!wcstr || sizeInWords == 0) return EINVAL;
    wcstr[0] = L'\0';
    if (!mbstr) return EINVAL;

    const bool truncate = count == _TRUNCATE;
    const size_t limit = truncate ? sizeInWords - 1 : count;
    const bool utf8 = UsesUtf8Fallback();
    std::mbstate_t state{};
    const char* s = mbstr;
    size_t n = 0;
    for (;;) {
        char32_t cp = 0;
        int len;
        if (utf8) {
            len = DecodeUtf8(reinterpret_cast<const unsigned char*>(s), &cp);
        } else {
            wchar_t wc = 0;
            size_t r = std::mbrtowc(&wc, s, MB_LEN_MAX, &state);
            len = r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) ? -1 : static_cast<int>(r);
            cp = static_cast<char32_t>(wc);
        }
        if (len < 0) {
            wcstr[0] = L'\0';
            return EILSEQ;
        }
        if (len == 0) break;
        if (n == limit) break;
        if (n + 1 >= sizeInWords) {  // count asked for more than fits
            wcstr[0] = L'\0';
            return ERANGE;
        }
        wcstr[n++] = static_cast<wchar_t>(cp);
        s += len;
    }
    wcstr[n] = L'\0';
    if (pReturnValue) *pReturnValue = n + 1;
    return truncate && *s != '\0' ? STRUNCATE : 0;
}

errno_t wcstombs_s(size_t* pReturnValue, char* mbstr, size_t sizeInBytes, const wchar_t* wcstr, size_t count) {
    if (pReturnValue) *pReturnValue = 0;
    if (!mbstr || sizeInBytes == 0) return EINVAL;
    mbstr[0] = '\0';
    if (!wcstr) return EINVAL;

    const bool truncate = count == _TRUNCATE;
    const size_t limit = truncate ? sizeInBytes - 1 : count;
    const bool utf8 = UsesUtf8Fallback();
    std::mbstate_t state{};
    size_t n = 0;
    const wchar_t* w = wcstr;
    for (; *w != L'\0'; ++w) {
        char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
        int len;
        if (utf8) {
            len = EncodeUtf8(static_cast<char32_t>(*w), bytes);
        } else {
            size_t r = std::wcrtomb(bytes, *w, &state);
            len = r == static_cast<size_t>(-1) ? -1 : static_cast<int>(r);
        }
        if (len < 0) {
            mbstr[0] = '\0';
            return EILSEQ;
        }
        if (n + static_cast<size_t>(len) > limit) break;  // whole characters only
        if (n + static_cast<size_t>(len) >= sizeInBytes) {
            mbstr[0] = '\0';
            return ERANGE;
        }
        std::memcpy(mbstr + n, bytes, static_cast<size_t>(len));
        n += static_cast<size_t>(len);
    }
    mbstr[n] = '\0';
    if (pReturnValue) *pReturnValue = n + 1;
    return truncate && *w != L'\0' ? STRUNCATE : 0;
}
