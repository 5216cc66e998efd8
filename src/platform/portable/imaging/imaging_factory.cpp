/*
 * Stands in for COM activation of the WIC imaging factory where that factory is built in-process.
 * CoCreateInstance filters the request by class, aggregation and context, then
 * CreateImagingFactory builds the object and asks it for the requested interface. The factory
 * declares no fields of its own and hands each creation call to a helper function, after checking
 * arguments itself in a few cases.
 */
#include <new>

#include "imaging_objects.h"

namespace hx {
namespace {

class ImagingFactory final : public ComObject<IWICImagingFactory> {
public:
    // IWICImagingFactory
    HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID*,
                                            IWICBitmapEncoder** ppIEncoder) override {
        if (!ppIEncoder) return E_INVALIDARG;
        *ppIEncoder = nullptr;
        // GIF is the one container accepted; for another GUID the caller gets an error and an
        // already nulled pointer.
        if (guidContainerFormat != GUID_ContainerFormatGif) return WINCODEC_ERR_COMPONENTNOTFOUND;
        return CreateGifEncoder(ppIEncoder);
    }
    HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** ppIPalette) override {
        return CreatePaletteObject(ppIPalette);
    }
    HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) override {
        // The hx:: qualifier is required: unqualified, the name would find this method first and
        // recurse forever.
        return hx::CreateFormatConverter(ppIFormatConverter);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) override {
        return CreateFlipRotator(ppIBitmapFlipRotator);
    }
    HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** ppIWICStream) override {
        return CreateFileStream(ppIWICStream);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* pIBitmapSource,
                                                     WICBitmapCreateCacheOption option,
                                                     IWICBitmap** ppIBitmap) override {
        if (!ppIBitmap) return E_INVALIDARG;
        *ppIBitmap = nullptr;
        // The option is validated but not forwarded, so the three accepted values lead to the same
        // copy call.
        if (option != WICBitmapNoCache && option != WICBitmapCacheOnDemand && option != WICBitmapCacheOnLoad)
            return E_INVALIDARG;
        return CreateBitmapCopy(pIBitmapSource, ppIBitmap);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat,
                                                     UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer,
                                                     IWICBitmap** ppIBitmap) override {
        return CreateMemoryBitmap(uiWidth, uiHeight, pixelFormat, cbStride, cbBufferSize, pbBuffer,
                                  ppIBitmap);
    }

protected:
    bool Answers(REFIID riid) const override { return riid == IID_IWICImagingFactory; }
};

}  // namespace

HRESULT CreateImagingFactory(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The nothrow form turns allocation failure into a null that can be returned as an HRESULT,
    // keeping bad_alloc from crossing the COM boundary.
    auto* factory = new (std::nothrow) ImagingFactory();
    if (!factory) return E_OUTOFMEMORY;
    // This local reference keeps the object alive across QueryInterface, so Release must come
    // after it; on success the caller holds the reference QueryInterface added.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

}  // namespace hx

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Class is tested before aggregation, so an unknown class with an outer object yields
    // REGDB_E_CLASSNOTREG.
    if (rclsid != CLSID_WICImagingFactory && rclsid != CLSID_WICImagingFactory2) return REGDB_E_CLASSNOTREG;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    // This is a bit test, so combined flags pass if they include in-process: 0x1 | 0x4 is
    // accepted, 0x4 (local server) alone is not.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return hx::CreateImagingFactory(riid, ppv);
}
