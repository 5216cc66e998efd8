/*
 * Plays the GIF side of the imaging component for tests without encoding anything. The interface
 * calls are first logged through Call, whose outcome may be an injected fault; only after that are
 * arguments checked and an answer given. The factory hands out the encoder, palette, rotator and
 * stream, and the encoder in turn hands out frames and metadata writers. Pixels travel only as far
 * as the flip rotator, which copies them from its source, so a test judges the rest by the log and
 * the results.
 */
#include "fake_gif_objects.h"

#include <cstdio>

#include "fake_state.h"

namespace fake::detail {

namespace {

std::string Given(const void* p) { return p ? "set" : "null"; }

// A variant as the log shows it: "ui2:10", "bytes:4e4554" or its type.
std::string Describe(const PROPVARIANT* value) {
    if (!value) return "null";
    if (value->vt == VT_UI2) return "ui2:" + std::to_string(value->uiVal);
    if (value->vt == (VT_VECTOR | VT_UI1)) {
        std::string out = "bytes:";
        // A vector that claims elements but has a null pointer ends the loop at once and is logged
        // as a bare "bytes:".
        for (ULONG i = 0; i < value->caub.cElems && value->caub.pElems; ++i) {
            // Room for two digits and the terminating null; %02x pads, so the byte 10 becomes
            // "0a".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", value->caub.pElems[i]);
            out += hex;
        }
        return out;
    }
    return "vt:" + std::to_string(value->vt);
}

// Hands a new object back through out, or nothing after an injected fault.
template <class Object, class Interface>
HRESULT Make(Outcome outcome, Interface** out) {
    // The outcome was worked out by the caller's Call, so even a call with a null out is already
    // in the log here.
    if (!out) return E_POINTER;
    *out = nullptr;
    // The out pointer is cleared before this, so a caller that overlooks the failure finds null
    // and no stale object.
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *out = new Object;
    return S_OK;
}

}  // namespace

HRESULT FakePalette::InitializeFromBitmap(IWICBitmapSource* pISurface, UINT colorCount, BOOL fAddTransparentColor) {
    if (Plain(Call("InitializeFromBitmap(" + Given(pISurface) + "," + std::to_string(colorCount) + "," +
                   std::to_string(fAddTransparentColor) + ")")) != S_OK)
        return E_FAIL;
    // A refused count leaves the earlier count_ in force.
    if (!pISurface || colorCount < 2 || colorCount > 256) return E_INVALIDARG;
    count_ = colorCount;
    return S_OK;
}

HRESULT FakePalette::GetColorCount(UINT* pcCount) {
    if (Plain(Call("GetColorCount()")) != S_OK) return E_FAIL;
    if (!pcCount) return E_POINTER;
    *pcCount = count_;
    return S_OK;
}

HRESULT FakePalette::GetColors(UINT colorCount, WICColor* pColors, UINT* pcActualColors) {
    if (Plain(Call("GetColors(" + std::to_string(colorCount) + ")")) != S_OK) return E_FAIL;
    if (!pColors || !pcActualColors) return E_POINTER;
    // Never writes more than the caller has room for: asked for 256 after a count of 16, it fills
    // and reports 16. Before InitializeFromBitmap count_ is 0 and nothing is filled.
    const UINT n = colorCount < count_ ? colorCount : count_;
    // Opaque colours with the index in the low byte: entry 5 is 0xFF000005, so each entry can be
    // told from the others.
    for (UINT i = 0; i < n; ++i) pColors[i] = 0xFF000000u | i;
    *pcActualColors = n;
    return S_OK;
}

HRESULT FakeFlipRotator::QueryInterface(REFIID riid, void** ppv) {
    // The bitmap source is answered here and any other interface, or a null ppv, is left to the
    // base class.
    if (ppv && riid == IID_IWICBitmapSource) {
        *ppv = static_cast<IWICBitmapSource*>(this);
        // The caller gets a reference of its own and has to release it.
        AddRef();
        return S_OK;
    }
    return FakeSource::QueryInterface(riid, ppv);
}

// The options are only logged. The pixels are copied in the source's row order, with no flip or
// rotation applied.
HRESULT FakeFlipRotator::Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) {
    if (Plain(Call("Initialize(" + Given(pISource) + "," + std::to_string(options) + ")")) != S_OK) return E_FAIL;
    // Null for a null source and for a converter or rotator not yet initialised; the rotator then
    // keeps its earlier state.
    const Pixels* source = PixelsOf(pISource);
    if (!source) return E_INVALIDARG;
    pixels_ = *source;
    // From here on PixelsOf accepts the rotator as a source for the next object in the chain.
    ready_ = true;
    return S_OK;
}

HRESULT FakeStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (Plain(Call("Write(" + std::to_string(cb) + ")")) != S_OK) return E_FAIL;
    // A null pointer is accepted as long as no bytes are announced with it.
    if (!pv && cb) return E_POINTER;
    // Reports the full count as written although the bytes are dropped; the caller may pass null
    // if it does not ask.
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

HRESULT FakeStream::Commit(DWORD grfCommitFlags) {
    return Plain(Call("Commit(" + std::to_string(grfCommitFlags) + ")"));
}

HRESULT FakeStream::InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) {
    if (Plain(Call("InitializeFromFilename(" + Narrow(wzFileName) + "," + Hex(dwDesiredAccess) + ")")) != S_OK)
        return E_FAIL;
    // Refuses an empty name like a null one. No file is opened or made.
    return wzFileName && *wzFileName ? S_OK : E_INVALIDARG;
}

HRESULT FakeMetadataWriter::SetMetadataByName(LPCWSTR wzName, const PROPVARIANT* pvarValue) {
    if (Plain(Call("SetMetadataByName(" + Narrow(wzName) + "," + Describe(pvarValue) + ")")) != S_OK) return E_FAIL;
    // The value is not kept; the log line is the only trace of it.
    return wzName && pvarValue ? S_OK : E_INVALIDARG;
}

HRESULT FakeFrameEncode::Initialize(IPropertyBag2* pIEncoderOptions) {
    return Plain(Call("Initialize(" + Given(pIEncoderOptions) + ")"));
}

HRESULT FakeFrameEncode::WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) {
    if (Plain(Call("WriteSource(" + Given(pIBitmapSource) + "," + Given(prc) + ")")) != S_OK) return E_FAIL;
    // The rectangle is logged as set or null and otherwise ignored, and the source's pixels are
    // not read.
    return pIBitmapSource ? S_OK : E_INVALIDARG;
}

HRESULT FakeFrameEncode::Commit() { return Plain(Call("Commit()")); }

HRESULT FakeFrameEncode::GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) {
    return Make<FakeMetadataWriter>(Call("GetMetadataQueryWriter()"), ppIMetadataQueryWriter);
}

FakeEncoder::~FakeEncoder() {
    // Pairs with the AddRef in Initialize, which is made under the same guard.
    Internal quiet;
    if (stream_) stream_->Release();
}

HRESULT FakeEncoder::Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) {
    if (Plain(Call("Initialize(" + Given(pIStream) + "," + std::to_string(cacheOption) + ")")) != S_OK)
        return E_FAIL;
    if (!pIStream) return E_INVALIDARG;
    // A second Initialize is refused, otherwise the stream held already would be overwritten and
    // its reference never released.
    if (stream_) return WINCODEC_ERR_WRONGSTATE;
    Internal quiet;
    pIStream->AddRef();
    stream_ = pIStream;
    return S_OK;
}

HRESULT FakeEncoder::CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) {
    const Outcome outcome = Call("CreateNewFrame(" + Given(ppIFrameEncode) + "," + Given(ppIEncoderOptions) + ")");
    // There is never a property bag to hand out, so the caller's pointer is cleared whatever the
    // outcome.
    if (ppIEncoderOptions) *ppIEncoderOptions = nullptr;
    return Make<FakeFrameEncode>(outcome, ppIFrameEncode);
}

HRESULT FakeEncoder::Commit() { return Plain(Call("Commit()")); }

HRESULT FakeEncoder::GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) {
    return Make<FakeMetadataWriter>(Call("GetMetadataQueryWriter()"), ppIMetadataQueryWriter);
}

HRESULT FakeFactory::CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                   IWICBitmapEncoder** ppIEncoder) {
    const Outcome outcome = Call("CreateEncoder(" + fake::NameOf(guidContainerFormat) + "," + Given(pguidVendor) + ")");
    // Comes before the outcome is looked at: a container other than GIF gets this error even when
    // a fault was injected for the call.
    if (guidContainerFormat != GUID_ContainerFormatGif) {
        if (ppIEncoder) *ppIEncoder = nullptr;
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    return Make<FakeEncoder>(outcome, ppIEncoder);
}

HRESULT FakeFactory::CreatePalette(IWICPalette** ppIPalette) {
    return Make<FakePalette>(Call("CreatePalette()"), ppIPalette);
}

HRESULT FakeFactory::CreateBitmapFlipRotator(IWICBitmapFlipRotator** ppIBitmapFlipRotator) {
    return Make<FakeFlipRotator>(Call("CreateBitmapFlipRotator()"), ppIBitmapFlipRotator);
}

HRESULT FakeFactory::CreateStream(IWICStream** ppIWICStream) {
    return Make<FakeStream>(Call("CreateStream()"), ppIWICStream);
}

}  // namespace fake::detail
