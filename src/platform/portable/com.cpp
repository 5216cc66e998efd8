/*
 * Backs the COM allocator with the C heap, releases what a property variant owns, and resolves
 * interface queries by walking an offset table.
 */
#include "com.h"

#include <cstdlib>

// malloc(0) may return null, which a caller could mistake for exhausted memory.
void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }

void CoTaskMemFree(void* pv) { std::free(pv); }

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return E_POINTER;
    switch (pvar->vt) {
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(pvar->caub.pElems);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pwszVal);
            break;
        case VT_EMPTY:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
            break;
        default:
            return E_INVALIDARG;  // not a type this platform hands out
    }
    // Zeroing sets the type to VT_EMPTY, so a second clear frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT QISearch(void* that, const QITAB* pqit, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!that || !pqit) return E_POINTER;
    for (const QITAB* row = pqit; row->piid; ++row) {
        // Tying IID_IUnknown to the first row yields one pointer per object and table, which COM
        // identity comparisons rely on.
        if (riid == *row->piid || (riid == IID_IUnknown && row == pqit)) {
            auto* found = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + row->dwOffset);
            found->AddRef();
            *ppv = found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}
