// The library's entry point. Defined here so the toolchain does not link in
// a default one of its own; the library needs no per-process or per-thread
// set-up, so every notification succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
