#include "platform_startup.h"

#include "com.h"
#include "media_foundation.h"
#include "module_pin.h"

namespace hx {

namespace {

// Results are not looked at: a recorder created on a platform that did not
// start fails at its writer, and reports that through its completion.
bool StartPlatform() {
    // The writer reports from a thread of the platform's, which returns
    // through this library's code after the host's callback.
    KeepModuleLoaded();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    MFTRegisterLocalByCLSID(CLSID_CColorConvertDMO, MFT_CATEGORY_VIDEO_PROCESSOR, L"", MFT_ENUM_FLAG_SYNCMFT, 0,
                            nullptr, 0, nullptr);
    return true;
}

}  // namespace

void StartPlatformOnce() {
    // A function-local static is initialised exactly once, and threads that
    // overlap with the first wait until it is done.
    static const bool platformStarted = StartPlatform();
    (void)platformStarted;
}

}  // namespace hx
