/*
 * Asks the C runtime whether each standard stream's descriptor is a terminal, with one macro
 * covering the Windows and POSIX spellings.
 */
#include "terminal.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// _isatty reports yes as any nonzero value, hence the comparison.
#define HALVIX_ISATTY(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <unistd.h>
#define HALVIX_ISATTY(stream) (isatty(fileno(stream)) != 0)
#endif

namespace halvix_record {

bool StandardInputIsTerminal() { return HALVIX_ISATTY(stdin); }
bool StandardOutputIsTerminal() { return HALVIX_ISATTY(stdout); }
bool StandardErrorIsTerminal() { return HALVIX_ISATTY(stderr); }

}  // namespace halvix_record
