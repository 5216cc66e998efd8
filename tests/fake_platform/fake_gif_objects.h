// The fake imaging component's objects of the GIF path: palette, flip
// rotator, stream, encoder, frame and metadata writer. They log their calls
// and check little; the encoder writes nothing anywhere.
#pragma once

#include "fake_imaging_objects.h"

namespace fake::detail {

// Keeps nothing of the bitmap but the number of colours asked for; the colours themselves are made
// up in GetColors.
class FakePalette final : public FakeObject<IWICPalette> {
public:
    FakePalette() : FakeObject("palette", IID_IWICPalette) {}
    HRESULT STDMETHODCALLTYPE InitializeFromBitmap(IWICBitmapSource* pISurface, UINT colorCount,
                                                   BOOL fAddTransparentColor) override;
    HRESULT STDMETHODCALLTYPE GetColorCount(UINT* pcCount) override;
    HRESULT STDMETHODCALLTYPE GetColors(UINT colorCount, WICColor* pColors, UINT* pcActualColors) override;

private:
    // Stays 0 until InitializeFromBitmap succeeds, and GetColors fills nothing until then.
    UINT count_ = 0;
};

// Takes size, format and pixel copying from FakeSource, and its own Initialize supplies the pixels
// they answer with.
class FakeFlipRotator final : public FakeSource<IWICBitmapFlipRotator> {
public:
    FakeFlipRotator() : FakeSource("flipRotator", IID_IWICBitmapFlipRotator) {}
    // The constructor names only the rotator's own interface, so a request for the plain bitmap
    // source needs this override.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* pISource, WICBitmapTransformOptions options) override;
};

// Holds no bytes, position or file name: calls do not affect one another, and their order shows
// only in the log.
class FakeStream final : public FakeObject<IWICStream> {
public:
    FakeStream() : FakeObject("stream", IID_IWICStream) {}
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE InitializeFromFilename(LPCWSTR wzFileName, DWORD dwDesiredAccess) override;
};

// Made both by the encoder, for metadata of the whole file, and by a frame, for its own. The two
// log under the same kind, "metadataWriter".
class FakeMetadataWriter final : public FakeObject<IWICMetadataQueryWriter> {
public:
    FakeMetadataWriter() : FakeObject("metadataWriter", IID_IWICMetadataQueryWriter) {}
    HRESULT STDMETHODCALLTYPE SetMetadataByName(LPCWSTR wzName, const PROPVARIANT* pvarValue) override;
};

// Does not insist on Initialize, WriteSource and Commit coming in that order; a test has to check
// the order in the log.
class FakeFrameEncode final : public FakeObject<IWICBitmapFrameEncode> {
public:
    FakeFrameEncode() : FakeObject("frameEncode", IID_IWICBitmapFrameEncode) {}
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* pIEncoderOptions) override;
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override;
};

class FakeEncoder final : public FakeObject<IWICBitmapEncoder> {
public:
    FakeEncoder() : FakeObject("encoder", IID_IWICBitmapEncoder) {}
    // Releases the stream, which therefore lives at least as long as an encoder that was
    // initialised with it.
    ~FakeEncoder() override;
    HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) override;
    // A frame gets no pointer back to its encoder, so either may be released first.
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode,
                                             IPropertyBag2** ppIEncoderOptions) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** ppIMetadataQueryWriter) override;

private:
    IStream* stream_ = nullptr;  // held from Initialize on
};

}  // namespace fake::detail
