#include "gif/gif_recorder.h"

#include <cmath>

namespace hx {
namespace {

// The looping block: identifier "NETSCAPE" with authentication "2.0", then one
// data sub-block: loop control 1, loop count 0 (forever), terminator.
constexpr UCHAR kLoopApplication[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};

template <class T>
void ReleaseIfHeld(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

HRESULT SetUi2(IWICMetadataQueryWriter* writer, LPCWSTR name, USHORT value) {
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_UI2;
    variant.uiVal = value;
    HRESULT hr = writer->SetMetadataByName(name, &variant);
    PropVariantClear(&variant);
    return hr;
}

}  // namespace

uint16_t GIFRecorder::DelayValue(float frameDuration) {
    const float product = frameDuration * 100.0f;
    if (!(product >= 0.0f)) return 0;  // negative or not a number
    if (product >= 65535.0f) return 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(product));
}

GIFRecorder::GIFRecorder(int width, int height, float frameDuration, const wchar_t* path, CompletionHandler handler)
    : IMediaRecorder(width, height), frameDuration(frameDuration), completionHandler(std::move(handler)) {
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&imagingFactory)))) {
        imagingFactory = nullptr;
        return;
    }
    if (FAILED(imagingFactory->CreateEncoder(GUID_ContainerFormatGif, nullptr, &gifEncoder))) {
        gifEncoder = nullptr;
        return;
    }
    IWICStream* stream = nullptr;
    if (FAILED(imagingFactory->CreateStream(&stream))) stream = nullptr;
    recordingPath = path ? path : L"";
    bool opened = stream && SUCCEEDED(stream->InitializeFromFilename(recordingPath.c_str(), GENERIC_WRITE)) &&
                  SUCCEEDED(gifEncoder->Initialize(stream, WICBitmapEncoderNoCache));
    ReleaseIfHeld(stream);  // the encoder keeps the stream, and with it the file
    if (!opened) {
        // Nothing can reach a file that never opened.
        ReleaseIfHeld(gifEncoder);
        return;
    }

    IWICMetadataQueryWriter* metadata = nullptr;
    if (FAILED(gifEncoder->GetMetadataQueryWriter(&metadata))) return;
    UCHAR loopData[5] = {3, 1, 0, 0, 0};
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_VECTOR | VT_UI1;
    variant.caub.cElems = sizeof(kLoopApplication);
    variant.caub.pElems = const_cast<UCHAR*>(kLoopApplication);
    metadata->SetMetadataByName(L"/appext/Application", &variant);
    variant.caub.cElems = sizeof(loopData);
    variant.caub.pElems = loopData;
    metadata->SetMetadataByName(L"/appext/Data", &variant);
    // The bytes belong to this recorder: clearing must free nothing.
    variant.caub.pElems = nullptr;
    PropVariantClear(&variant);
    SetUi2(metadata, L"/logscrdesc/Width", static_cast<USHORT>(width));
    SetUi2(metadata, L"/logscrdesc/Height", static_cast<USHORT>(height));
    metadata->Release();
}

void GIFRecorder::CommitFrame(const uint8_t* pixelBuffer, int64_t) {
    if (!pixelBuffer || !imagingFactory || !gifEncoder) return;
    // Sizes in 32-bit arithmetic: a frame too large to describe wraps, and the
    // bitmap refuses it.
    const UINT stride = static_cast<UINT>(width) * 4u;
    const UINT size = stride * static_cast<UINT>(height);

    IWICBitmap* bitmap = nullptr;
    IWICBitmapFlipRotator* flipRotator = nullptr;
    IWICPalette* palette = nullptr;
    IWICFormatConverter* converter = nullptr;
    IWICBitmapSource* sourceView = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IWICMetadataQueryWriter* frameMetadata = nullptr;

    // Each step needs the objects of the steps before it.
    [&] {
        if (FAILED(imagingFactory->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                                          GUID_WICPixelFormat32bppRGBA, stride, size,
                                                          const_cast<BYTE*>(pixelBuffer), &bitmap))) {
            bitmap = nullptr;
            return;
        }
        if (FAILED(imagingFactory->CreateBitmapFlipRotator(&flipRotator))) {
            flipRotator = nullptr;
            return;
        }
        if (FAILED(flipRotator->Initialize(bitmap, WICBitmapTransformFlipVertical))) return;
        if (FAILED(imagingFactory->CreatePalette(&palette))) {
            palette = nullptr;
            return;
        }
        if (FAILED(palette->InitializeFromBitmap(bitmap, 256, TRUE))) return;
        if (FAILED(imagingFactory->CreateFormatConverter(&converter))) {
            converter = nullptr;
            return;
        }
        if (FAILED(converter->Initialize(flipRotator, GUID_WICPixelFormat8bppIndexed,
                                         WICBitmapDitherTypeErrorDiffusion, palette, 0.0,
                                         WICBitmapPaletteTypeFixedHalftone216)))
            return;
        if (FAILED(converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(&sourceView)))) {
            sourceView = nullptr;
            return;
        }
        if (FAILED(gifEncoder->CreateNewFrame(&frame, nullptr))) {
            frame = nullptr;
            return;
        }
        if (FAILED(frame->Initialize(nullptr))) return;
        frame->WriteSource(sourceView, nullptr);
        if (SUCCEEDED(frame->GetMetadataQueryWriter(&frameMetadata))) {
            SetUi2(frameMetadata, L"/grctlext/Delay", DelayValue(frameDuration));
            SetUi2(frameMetadata, L"/imgdesc/Width", static_cast<USHORT>(width));
            SetUi2(frameMetadata, L"/imgdesc/Height", static_cast<USHORT>(height));
        } else {
            frameMetadata = nullptr;
        }
        frame->Commit();
    }();

    ReleaseIfHeld(sourceView);
    ReleaseIfHeld(flipRotator);
    ReleaseIfHeld(converter);
    ReleaseIfHeld(palette);
    ReleaseIfHeld(frameMetadata);
    ReleaseIfHeld(frame);
    ReleaseIfHeld(bitmap);
}

void GIFRecorder::CommitSamples(const float*, int, int64_t) {}

void GIFRecorder::FinishWriting() {
    const HRESULT result = gifEncoder ? gifEncoder->Commit() : E_FAIL;
    ReleaseIfHeld(gifEncoder);
    ReleaseIfHeld(imagingFactory);
    completionHandler(result == S_OK ? recordingPath.c_str() : nullptr);
    delete this;
}

}  // namespace hx
