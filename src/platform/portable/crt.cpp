#include "crt.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "reporting/utf8_character.h"

using hx::DecodeUtf8;

namespace {

// The default locale of POSIX systems is plain ASCII; file names there are
// UTF-8, so in that locale the conversions read and write UTF-8.
bool UsesUtf8Fallback() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

// File names here are bytes, not text: a byte that does not begin a
// character of the locale is carried as one wide character of a range no
// character uses (low surrogates U+DC80..U+DCFF, as Python's surrogateescape
// does) and written back as that byte. Bytes below 0x80 are characters in
// every locale a file name can be read in.
constexpr char32_t kCarriedByteBase = 0xDC00;

bool IsCarriedByte(char32_t cp) { return cp >= kCarriedByteBase + 0x80 && cp <= kCarriedByteBase + 0xFF; }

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
            const unsigned char byte = static_cast<unsigned char>(*s);
            if (byte < 0x80) {
                wcstr[0] = L'\0';
                return EILSEQ;
            }
            cp = kCarriedByteBase + byte;
            len = 1;
            state = std::mbstate_t{};  // undefined after a failed sequence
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
        if (IsCarriedByte(static_cast<char32_t>(*w))) {
            bytes[0] = static_cast<char>(static_cast<char32_t>(*w) - kCarriedByteBase);
            len = 1;
        } else if (utf8) {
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
