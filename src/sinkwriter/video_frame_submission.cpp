// CommitFrame: RGBA frames to the writer as bottom-up BGRA samples.
#include <cstdint>

#include "recorder/obtained.h"
#include "reporting/failure_log.h"
#include "sample_time.h"
#include "sink_writer_recorder.h"

namespace hx {

namespace {

// The objects one frame goes through, released in this order whatever part
// of them was obtained.
struct FrameObjects {
    IWICBitmap* memoryBitmap = nullptr;
    IWICBitmap* convertedBitmap = nullptr;
    IWICFormatConverter* formatConverter = nullptr;
    IMFMediaBuffer* mediaBuffer = nullptr;
    IMFSample* sample = nullptr;

    FrameObjects() = default;
    FrameObjects(const FrameObjects&) = delete;
    FrameObjects& operator=(const FrameObjects&) = delete;
    ~FrameObjects() {
        ReleaseHeld(memoryBitmap);
        ReleaseHeld(convertedBitmap);
        ReleaseHeld(formatConverter);
        ReleaseHeld(mediaBuffer);
        ReleaseHeld(sample);
    }
};

struct FrameBytes {
    UINT row;
    UINT frame;
};

// Every byte count of a frame must fit the platform's 32-bit sizes.
bool MeasureFrame(int32_t width, int32_t height, FrameBytes* bytes) {
    if (width <= 0 || height <= 0) return false;
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    const uint64_t frame = row * static_cast<uint64_t>(height);
    if (frame > UINT32_MAX) return false;
    bytes->row = static_cast<UINT>(row);
    bytes->frame = static_cast<UINT>(frame);
    return true;
}

// The converted rows must hold a whole frame at the stride the lock reports,
// and the stride must be expressible as a negative 32-bit stride.
bool RowsFit(const BYTE* data, UINT dataSize, UINT stride, UINT rowBytes, int32_t height) {
    if (!data || stride < rowBytes || stride > static_cast<UINT>(INT32_MAX)) return false;
    const uint64_t needed = static_cast<uint64_t>(height - 1) * stride + rowBytes;
    return needed <= dataSize;
}

}  // namespace

void SinkWriterRecorder::CommitFrame(const uint8_t* pixelBuffer, int64_t timestamp) {
    if (!pixelBuffer || failed || !sinkWriter || !imagingFactory) return;
    if (!SubmitFrame(pixelBuffer, timestamp)) {
        failed = true;
        log::Failure(recordingPath.c_str(),
                     "a frame could not be prepared for the writer (memory ran out, or the size fits no "
                     "32-bit buffer); later frames are dropped",
                     nullptr);
    }
}

bool SinkWriterRecorder::SubmitFrame(const uint8_t* pixelBuffer, int64_t timestamp) {
    // A frame no 32-bit size describes is never read.
    FrameBytes bytes{};
    if (!MeasureFrame(width, height, &bytes)) return false;

    FrameObjects frame;
    IWICBitmap* bitmap = nullptr;
    HRESULT hr = imagingFactory->CreateBitmapFromMemory(
        static_cast<UINT>(width), static_cast<UINT>(height), GUID_WICPixelFormat32bppRGBA, bytes.row, bytes.frame,
        const_cast<BYTE*>(pixelBuffer), &bitmap);
    frame.memoryBitmap = Obtained(hr, bitmap);
    if (!frame.memoryBitmap) return false;

    IWICFormatConverter* converter = nullptr;
    hr = imagingFactory->CreateFormatConverter(&converter);
    frame.formatConverter = Obtained(hr, converter);
    if (!frame.formatConverter) return false;
    hr = frame.formatConverter->Initialize(frame.memoryBitmap, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                           nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return false;

    bitmap = nullptr;
    hr = imagingFactory->CreateBitmapFromSource(frame.formatConverter, WICBitmapNoCache, &bitmap);
    frame.convertedBitmap = Obtained(hr, bitmap);
    if (!frame.convertedBitmap) return false;

    IMFMediaBuffer* buffer = nullptr;
    hr = MFCreateMemoryBuffer(bytes.frame, &buffer);
    frame.mediaBuffer = Obtained(hr, buffer);
    if (!frame.mediaBuffer) return false;

    IWICBitmapLock* lock = nullptr;
    hr = frame.convertedBitmap->Lock(nullptr, WICBitmapLockRead, &lock);
    lock = Obtained(hr, lock);
    if (!lock) return false;

    UINT dataSize = 0;
    BYTE* rows = nullptr;
    UINT stride = 0;
    const bool rowsReadable = SUCCEEDED(lock->GetDataPointer(&dataSize, &rows)) &&
                              SUCCEEDED(lock->GetStride(&stride)) &&
                              RowsFit(rows, dataSize, stride, bytes.row, height);
    BYTE* destination = nullptr;
    const bool bufferLocked =
        rowsReadable && SUCCEEDED(frame.mediaBuffer->Lock(&destination, nullptr, nullptr));
    // The copy reverses the rows by starting at the last converted row and
    // walking up: buffer row i is converted row height - 1 - i.
    const bool copied =
        bufferLocked && destination &&
        SUCCEEDED(MFCopyImage(destination, static_cast<LONG>(bytes.row),
                              rows + static_cast<uint64_t>(height - 1) * stride, -static_cast<LONG>(stride),
                              bytes.row, static_cast<DWORD>(height)));
    lock->Release();
    if (bufferLocked) frame.mediaBuffer->Unlock();
    if (!copied || FAILED(frame.mediaBuffer->SetCurrentLength(bytes.frame))) return false;

    IMFSample* sample = nullptr;
    hr = MFCreateSample(&sample);
    frame.sample = Obtained(hr, sample);
    if (!frame.sample || FAILED(frame.sample->AddBuffer(frame.mediaBuffer)) ||
        FAILED(frame.sample->SetSampleTime(ToSampleTime(timestamp))))
        return false;
    // The write's result is not looked at: the writer refuses frames out of
    // order by design, and reports its own failures when it finalizes. A
    // refused frame still opens the gate for audio.
    sinkWriter->WriteSample(videoStreamIndex, frame.sample);
    videoStarted = true;
    return true;
}

}  // namespace hx
