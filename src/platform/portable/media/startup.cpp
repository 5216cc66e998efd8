#include "media_foundation.h"

// The services need no start-up here: codecs and containers are found by
// name when a writer opens them, and the colour converter is built in.
HRESULT MFStartup(ULONG /*Version*/, DWORD /*dwFlags*/) { return S_OK; }

HRESULT MFTRegisterLocalByCLSID(REFCLSID /*clisdMFT*/, REFGUID /*guidCategory*/, LPCWSTR /*pszName*/,
                                UINT32 /*Flags*/, UINT32 /*cInputTypes*/, const MFT_REGISTER_TYPE_INFO* /*pInputTypes*/,
                                UINT32 /*cOutputTypes*/, const MFT_REGISTER_TYPE_INFO* /*pOutputTypes*/) {
    return S_OK;
}
