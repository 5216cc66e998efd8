// COM basics of the portable platform.
#include <thread>

#include "imaging_fixture.h"

namespace hx::test {
namespace {

// Checks how the platform's COM layer creates the imaging factory and clears variants: which
// classes, outer objects and interfaces CoCreateInstance turns down, and that PropVariantClear
// empties a variant after giving up its memory.
TEST(Com, CreatesTheFactoryOnAnyThreadAndRefusesOthers) {
    std::thread([] {
        IWICImagingFactory* factory = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        // A count of zero shows that creation handed out the sole reference.
        EXPECT_EQ(factory->Release(), 0u);
    }).join();
    // Starts non-null, so the null check below shows that the refused call itself cleared it.
    void* out = &out;
    EXPECT_EQ(CoCreateInstance(GUID_ContainerFormatGif, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    // This address is no COM object: the call has to be refused because outer is non-null, without
    // any method being called through it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&out);
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmap, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(Com, PropVariantClearFreesWhatTheVariantOwns) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = 4;
    v.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(4));  // freed by the clear; the leak checker sees it
    EXPECT_EQ(PropVariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.caub.pElems, nullptr);
    v.vt = VT_VECTOR | VT_UI1;  // a null element pointer frees nothing
    EXPECT_EQ(PropVariantClear(&v), S_OK);
    EXPECT_EQ(PropVariantClear(nullptr), E_POINTER);
}

}  // namespace
}  // namespace hx::test
