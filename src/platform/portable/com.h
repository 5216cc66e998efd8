// COM basics of the portable platform: the scalar types, result codes,
// identifiers, IUnknown, property variants, object creation and the
// interface-table lookup, with the names and call shapes the recorders use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using INT = int;
using DWORD = uint32_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using UCHAR = unsigned char;
using BYTE = uint8_t;
using BOOL = int;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using LONGLONG = int64_t;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPVOID = void*;
using DWORD_PTR = uintptr_t;

#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
// Win32 error codes carried as results.
#define HRESULT_FROM_WIN32_CODE(code) ((HRESULT)(((code) & 0x0000FFFF) | 0x80070000L))
#define ERROR_FILE_NOT_FOUND_RESULT HRESULT_FROM_WIN32_CODE(2)
#define ERROR_PATH_NOT_FOUND_RESULT HRESULT_FROM_WIN32_CODE(3)
#define ERROR_WRITE_FAULT_RESULT HRESULT_FROM_WIN32_CODE(29)
#define ERROR_SHARING_VIOLATION_RESULT HRESULT_FROM_WIN32_CODE(32)
#define ERROR_DISK_FULL_RESULT HRESULT_FROM_WIN32_CODE(112)
#define ERROR_ARITHMETIC_OVERFLOW_RESULT HRESULT_FROM_WIN32_CODE(534)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Identifiers of the portable platform: distinct values in a range of our own.
// Family 1 holds COM and imaging, family 2 the media framework.
constexpr GUID HxGuid(uint16_t family, uint16_t number) {
    return GUID{0x48580000u | family, number, 0x4858, {0x8a, 0x1c, 0x48, 0x41, 0x4c, 0x56, 0x49, 0x58}};
}

inline constexpr IID IID_IUnknown = HxGuid(1, 0);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

// Memory handed across the interfaces (variant vectors).
void* CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(void* pv);

// Apartments. There is none to enter on POSIX systems: every thread may
// create and use every object.
enum COINIT { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2, COINIT_DISABLE_OLE1DDE = 0x4 };
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);

enum CLSCTX { CLSCTX_INPROC_SERVER = 0x1 };
// Creates an object by class identifier: the imaging factories.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

// Property variants, as far as the metadata writers take them.
using VARTYPE = uint16_t;
enum VARENUM : uint16_t {
    VT_EMPTY = 0,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_LPWSTR = 31,
    VT_VECTOR = 0x1000,
};
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        UCHAR bVal;
        USHORT uiVal;
        ULONG ulVal;
        LPWSTR pwszVal;
        CAUB caub;
    };
};
inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(*pvar)); }
// Frees what the variant owns (vector elements and strings, through
// CoTaskMemFree) and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pvar);

// The interface-table lookup: one row per interface, the offset of that
// interface within the object, ended by a row with a null identifier.
struct QITAB {
    const IID* piid;
    DWORD dwOffset;
};
#define OFFSETOFCLASS(base, derived) \
    ((DWORD)(DWORD_PTR)(static_cast<base*>((derived*)8)) - 8)
#define QITABENT(Cthis, Ifoo) \
    { &IID_##Ifoo, OFFSETOFCLASS(Ifoo, Cthis) }
// Answers IID_IUnknown with the first row's interface and any listed
// identifier with its own, after an AddRef; anything else with
// E_NOINTERFACE and a null result.
HRESULT QISearch(void* that, const QITAB* pqit, REFIID riid, void** ppv);
