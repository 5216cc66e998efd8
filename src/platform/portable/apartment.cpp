// Apartments: POSIX systems have none to enter, so every thread may create
// and use every object, and entering one only checks its flags.
#include "com.h"

HRESULT CoInitializeEx(void*, DWORD dwCoInit) {
    const DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;
    return (dwCoInit & ~known) ? E_INVALIDARG : S_OK;
}
