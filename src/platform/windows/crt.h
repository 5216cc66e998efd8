// The C runtime's bounded character conversions (mbstowcs_s, wcstombs_s,
// _TRUNCATE): the Windows C runtime has them in stdlib.h.
#pragma once

#include <stdlib.h>
