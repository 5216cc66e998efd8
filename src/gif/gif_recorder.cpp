#include "gif/gif_recorder.h"

#include <cstdio>
#include <utility>

#include "recorder/obtained.h"
#include "reporting/failure_log.h"

namespace hx {
namespace {

// A GIF stores its sides in 16 bits.
constexpr int kMaxSide = 65535;

// The looping block: identifier "NETSCAPE" with authentication "2.0", then one
// data sub-block: loop control 1, loop count 0 (forever), terminator.
constexpr UCHAR kLoopApplication[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};

HRESULT SetUi2(IWICMetadataQueryWriter* writer, LPCWSTR name, USHORT value) {
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_UI2;
    variant.uiVal = value;
    HRESULT hr = writer->SetMetadataByName(name, &variant);
    PropVariantClear(&variant);
    return hr;
}

// Sets a byte vector the caller owns: clearing the variant must free nothing.
HRESULT SetBytes(IWICMetadataQueryWriter* writer, LPCWSTR name, const UCHAR* bytes, ULONG count) {
    PROPVARIANT variant;
    PropVariantInit(&variant);
    variant.vt = VT_VECTOR | VT_UI1;
    variant.caub.cElems = count;
    variant.caub.pElems = const_cast<UCHAR*>(bytes);
    HRESULT hr = writer->SetMetadataByName(name, &variant);
    variant.caub.pElems = nullptr;
    PropVariantClear(&variant);
    return hr;
}

// An imaging component that cannot write the blocks describing the file or
// its frames at all (Wine's, for one) still writes every frame: the file
// then plays once, at its frames' size and the decoder's default pace. One
// that can and fails has failed the file.
bool Unsupported(HRESULT result) { return result == E_NOTIMPL || result == WINCODEC_ERR_UNSUPPORTEDOPERATION; }
bool Described(HRESULT result) { return SUCCEEDED(result) || Unsupported(result); }

// The objects one frame goes through, released in this order whatever part
// of them was obtained.
struct FrameObjects {
    IWICBitmap* bitmap = nullptr;
    IWICBitmapFlipRotator* flipRotator = nullptr;
    IWICPalette* palette = nullptr;
    IWICFormatConverter* converter = nullptr;
    IWICBitmapSource* sourceView = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IWICMetadataQueryWriter* metadata = nullptr;

    FrameObjects() = default;
    FrameObjects(const FrameObjects&) = delete;
    FrameObjects& operator=(const FrameObjects&) = delete;
    ~FrameObjects() {
        ReleaseHeld(sourceView);
        ReleaseHeld(flipRotator);
        ReleaseHeld(converter);
        ReleaseHeld(palette);
        ReleaseHeld(metadata);
        ReleaseHeld(frame);
        ReleaseHeld(bitmap);
    }
};

}  // namespace

GIFRecorder::GIFRecorder(int width, int height, float frameDuration, const wchar_t* path, CompletionHandler handler)
    : IMediaRecorder(width, height),
      frameDelays(frameDuration),
      completionHandler(std::move(handler)),
      // Copied before anything is obtained, so that running out of memory
      // here leaves nothing behind.
      recordingPath(path ? path : L"") {
    // A size no GIF can hold opens nothing, and its frames are never read.
    if (!SizeFits()) {
        if (log::FailuresReported()) {
            char what[128];
            std::snprintf(what, sizeof what, "a %dx%d frame cannot be recorded as a GIF (1 to %d pixels a side)",
                          width, height, kMaxSide);
            log::Failure(recordingPath.c_str(), what, nullptr);
        }
        return;
    }
    if (!FrameDelays::Usable(frameDuration) && log::Enabled(log::Level::kError)) {
        char what[128];
        std::snprintf(what, sizeof what, "frame duration %g is not a positive number; frames are shown for %g s",
                      static_cast<double>(frameDuration), static_cast<double>(FrameDelays::kStandInDuration));
        log::Note(log::Level::kError, recordingPath.c_str(), what);
    }
    IWICImagingFactory* factory = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    imagingFactory = Obtained(hr, factory);
    if (!imagingFactory) log::FailedResult(recordingPath.c_str(), "the imaging component could not be created", hr);
    // A file without its looping block or screen size is not the one asked
    // for, unless the platform cannot write them at all.
    if (!imagingFactory || !OpenEncoder())
        ReleasePlatformObjects();
    else
        log::Note(log::Level::kInfo, recordingPath.c_str(), "recording");
}

bool GIFRecorder::SizeFits() const {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    // Every byte count of a frame must fit the platform's 32-bit sizes.
    return uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4 <= UINT32_MAX;
}

bool GIFRecorder::OpenEncoder() {
    IWICBitmapEncoder* encoder = nullptr;
    HRESULT hr = imagingFactory->CreateEncoder(GUID_ContainerFormatGif, nullptr, &encoder);
    gifEncoder = Obtained(hr, encoder);
    if (!gifEncoder) {
        log::FailedResult(recordingPath.c_str(), "the GIF encoder could not be created", hr);
        return false;
    }

    IWICStream* stream = nullptr;
    hr = imagingFactory->CreateStream(&stream);
    stream = Obtained(hr, stream);
    if (stream) hr = stream->InitializeFromFilename(recordingPath.c_str(), GENERIC_WRITE);
    if (stream && SUCCEEDED(hr)) hr = gifEncoder->Initialize(stream, WICBitmapEncoderNoCache);
    const bool opened = stream && SUCCEEDED(hr);
    ReleaseHeld(stream);  // the encoder keeps the stream, and with it the file
    if (!opened) {
        log::FailedResult(recordingPath.c_str(), "the file could not be opened", hr);
        return false;
    }

    IWICMetadataQueryWriter* metadata = nullptr;
    hr = gifEncoder->GetMetadataQueryWriter(&metadata);
    if (Unsupported(hr)) return true;
    metadata = Obtained(hr, metadata);
    if (!metadata) {
        log::FailedResult(recordingPath.c_str(), "the file's looping block could not be written", hr);
        return false;
    }
    const UCHAR loopData[5] = {3, 1, 0, 0, 0};
    const bool set = Described(SetBytes(metadata, L"/appext/Application", kLoopApplication,
                                        sizeof(kLoopApplication))) &&
                     Described(SetBytes(metadata, L"/appext/Data", loopData, sizeof(loopData))) &&
                     Described(SetUi2(metadata, L"/logscrdesc/Width", static_cast<USHORT>(width))) &&
                     Described(SetUi2(metadata, L"/logscrdesc/Height", static_cast<USHORT>(height)));
    ReleaseHeld(metadata);
    if (!set) log::Failure(recordingPath.c_str(), "the file's looping block could not be written", nullptr);
    return set;
}

void GIFRecorder::CommitFrame(const uint8_t* pixelBuffer, int64_t) {
    if (!pixelBuffer || !gifEncoder) return;
    // The file is no longer complete: nothing more goes into it.
    if (!WriteFrame(pixelBuffer)) {
        log::Failure(recordingPath.c_str(), "a frame could not be written; later frames are dropped", nullptr);
        ReleasePlatformObjects();
    }
}

bool GIFRecorder::WriteFrame(const uint8_t* pixelBuffer) {
    const UINT stride = static_cast<UINT>(width) * 4u;
    const UINT size = stride * static_cast<UINT>(height);  // fits: checked at creation
    FrameObjects objects;

    // Each step needs the objects of the steps before it.
    IWICBitmap* bitmap = nullptr;
    HRESULT hr = imagingFactory->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                                        GUID_WICPixelFormat32bppRGBA, stride, size,
                                                        const_cast<BYTE*>(pixelBuffer), &bitmap);
    objects.bitmap = Obtained(hr, bitmap);
    if (!objects.bitmap) return false;

    IWICBitmapFlipRotator* flipRotator = nullptr;
    hr = imagingFactory->CreateBitmapFlipRotator(&flipRotator);
    objects.flipRotator = Obtained(hr, flipRotator);
    if (!objects.flipRotator ||
        FAILED(objects.flipRotator->Initialize(objects.bitmap, WICBitmapTransformFlipVertical)))
        return false;

    IWICPalette* palette = nullptr;
    hr = imagingFactory->CreatePalette(&palette);
    objects.palette = Obtained(hr, palette);
    if (!objects.palette || FAILED(objects.palette->InitializeFromBitmap(objects.bitmap, 256, TRUE))) return false;

    IWICFormatConverter* converter = nullptr;
    hr = imagingFactory->CreateFormatConverter(&converter);
    objects.converter = Obtained(hr, converter);
    if (!objects.converter ||
        FAILED(objects.converter->Initialize(objects.flipRotator, GUID_WICPixelFormat8bppIndexed,
                                             WICBitmapDitherTypeErrorDiffusion, objects.palette, 0.0,
                                             WICBitmapPaletteTypeFixedHalftone216)))
        return false;

    IWICBitmapSource* sourceView = nullptr;
    hr = objects.converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(&sourceView));
    objects.sourceView = Obtained(hr, sourceView);
    if (!objects.sourceView) return false;

    IWICBitmapFrameEncode* frame = nullptr;
    hr = gifEncoder->CreateNewFrame(&frame, nullptr);
    objects.frame = Obtained(hr, frame);
    if (!objects.frame || FAILED(objects.frame->Initialize(nullptr)) ||
        FAILED(objects.frame->WriteSource(objects.sourceView, nullptr)))
        return false;

    IWICMetadataQueryWriter* metadata = nullptr;
    hr = objects.frame->GetMetadataQueryWriter(&metadata);
    if (!Unsupported(hr)) {
        objects.metadata = Obtained(hr, metadata);
        if (!objects.metadata) return false;
        const bool described =
            Described(SetUi2(objects.metadata, L"/grctlext/Delay", frameDelays.Next())) &&
            Described(SetUi2(objects.metadata, L"/imgdesc/Width", static_cast<USHORT>(width))) &&
            Described(SetUi2(objects.metadata, L"/imgdesc/Height", static_cast<USHORT>(height)));
        if (!described) return false;
    }
    return SUCCEEDED(objects.frame->Commit());
}

void GIFRecorder::CommitSamples(const float*, int, int64_t) {}

void GIFRecorder::FinishWriting() {
    const HRESULT result = gifEncoder ? gifEncoder->Commit() : E_FAIL;
    ReleasePlatformObjects();
    if (result != S_OK) log::FailedResult(recordingPath.c_str(), "the file could not be completed", result);
    log::Note(log::Level::kInfo, recordingPath.c_str(), result == S_OK ? "complete" : "failed");
    log::Ended(recordingPath.c_str());
    // The recorder is freed before the host hears of the end: the callback
    // is the last thing done for the recording.
    const CompletionHandler handler = std::move(completionHandler);
    const std::wstring path = std::move(recordingPath);
    delete this;
    handler(path.c_str(), result == S_OK);
}

void GIFRecorder::ReleasePlatformObjects() {
    ReleaseHeld(gifEncoder);
    ReleaseHeld(imagingFactory);
}

}  // namespace hx
