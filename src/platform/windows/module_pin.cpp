#include "module_pin.h"

#include <windows.h>

namespace hx {

void KeepModuleLoaded() {
    // Any address inside the DLL names it; a pinned module stays until the
    // process ends, whatever FreeLibrary is called. Should pinning fail, the
    // DLL is only as safe to unload as before.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module);
}

}  // namespace hx
