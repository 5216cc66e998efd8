// The fake's apartment initialisation; the other COM basics are the
// stand-in's own.
#include "fake_state.h"

using namespace fake::detail;

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
    return Plain(Enter(std::string("CoInitializeEx(") + (pvReserved ? "set" : "null") + "," +
                       std::to_string(dwCoInit) + ")"));
}
