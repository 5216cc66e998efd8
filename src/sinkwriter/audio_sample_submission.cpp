// CommitSamples: float audio to the writer as 16-bit PCM samples.
#include <cstring>

#include "obtained.h"
#include "pcm16.h"
#include "sample_time.h"
#include "sink_writer_recorder.h"

namespace hx {

void SinkWriterRecorder::CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) {
    if (!videoStarted || !sinkWriter || !sampleBuffer || sampleCount < 0) return;
    const DWORD byteCount = static_cast<DWORD>(sampleCount) * 2;

    IMFSample* sample = nullptr;
    HRESULT hr = MFCreateSample(&sample);
    sample = Obtained(hr, sample);
    if (!sample) return;
    IMFMediaBuffer* buffer = nullptr;
    hr = MFCreateMemoryBuffer(byteCount, &buffer);
    buffer = Obtained(hr, buffer);
    if (!buffer) {
        sample->Release();
        return;
    }

    buffer->SetCurrentLength(byteCount);
    sample->AddBuffer(buffer);
    sample->SetSampleTime(ToSampleTime(timestamp));

    bool converted = false;
    BYTE* values = nullptr;
    if (SUCCEEDED(buffer->Lock(&values, nullptr, nullptr))) {
        if (values || sampleCount == 0) {
            // Straight into the platform's buffer, in one pass.
            for (int i = 0; i < sampleCount; ++i) {
                const int16_t value = ConvertToPcm16(sampleBuffer[i]);
                std::memcpy(values + 2 * static_cast<size_t>(i), &value, sizeof value);
            }
            converted = true;
        }
        buffer->Unlock();
    }
    // A recording without audio has no stream at audioStreamIndex; the
    // writer refuses the sample, which is all that is needed.
    if (converted) sinkWriter->WriteSample(audioStreamIndex, sample);

    buffer->Release();
    sample->Release();
}

}  // namespace hx
