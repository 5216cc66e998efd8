// The C runtime's bounded character conversions, which the C library of
// POSIX systems lacks. Both follow the current locale; under the default
// "C"/"POSIX" locale they take narrow strings as UTF-8, the encoding of file
// names on these systems.
#pragma once

#include <cstddef>

using errno_t = int;

#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80

// Converts mbstr into wcstr (sizeInWords wide characters, NUL included).
// With count _TRUNCATE a longer string is cut and STRUNCATE returned. After
// an invalid sequence wcstr holds an empty string and EILSEQ is returned.
errno_t mbstowcs_s(size_t* pReturnValue, wchar_t* wcstr, size_t sizeInWords, const char* mbstr, size_t count);

// Converts wcstr into mbstr (sizeInBytes bytes, NUL included), whole
// characters only. With count _TRUNCATE a longer string is cut before the
// first character that does not fit and STRUNCATE returned. After a character
// the locale cannot represent mbstr holds an empty string and EILSEQ is
// returned.
errno_t wcstombs_s(size_t* pReturnValue, char* mbstr, size_t sizeInBytes, const wchar_t* wcstr, size_t count);
