#include "freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hx {

void TrimArenas() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace hx
