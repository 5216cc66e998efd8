// COM basics on Windows: the system's own types, result codes, IUnknown,
// property variants, object creation and the interface-table lookup.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <shlwapi.h>  // QISearch, QITAB, QITABENT
