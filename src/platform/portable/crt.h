// The C runtime's bounded character conversions, which the C library of
// POSIX systems lacks. Both follow the current locale; under the default
// "C"/"POSIX" locale they take narrow strings as UTF-8, the encoding of file
// names on these systems. File names here are bytes whatever the locale, so
// the two also carry what is not text: a byte 0x80..0xFF that does not begin
// a character of the locale becomes the wide character U+DC80..U+DCFF (a low
// surrogate, which no character is), and that wide character becomes the
// byte again, so every name converts and comes back as the same bytes.
#pragma once

#include <cstddef>

using errno_t = int;

#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80

// Converts mbstr into wcstr (sizeInWords wide characters, NUL included).
// With count _TRUNCATE a longer string is cut and STRUNCATE returned. An
// invalid byte 0x80..0xFF is carried (above); after any other invalid
// sequence wcstr holds an empty string and EILSEQ is returned.
errno_t mbstowcs_s(size_t* pReturnValue, wchar_t* wcstr, size_t sizeInWords, const char* mbstr, size_t count);

// Converts wcstr into mbstr (sizeInBytes bytes, NUL included), whole
// characters only. With count _TRUNCATE a longer string is cut before the
// first character that does not fit and STRUNCATE returned. A carried byte
// is written as itself; after any other character the locale cannot
// represent (another surrogate, a character outside the locale's set) mbstr
// holds an empty string and EILSEQ is returned.
errno_t wcstombs_s(size_t* pReturnValue, char* mbstr, size_t sizeInBytes, const wchar_t* wcstr, size_t count);
