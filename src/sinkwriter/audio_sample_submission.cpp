// CommitSamples: float audio to the writer as 16-bit PCM samples.
#include <cstring>

#include "pcm16.h"
#include "recorder/obtained.h"
#include "reporting/failure_log.h"
#include "sample_time.h"
#include "sink_writer_recorder.h"

namespace hx {

void SinkWriterRecorder::CommitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) {
    if (!videoStarted || failed || !sinkWriter || !sampleBuffer || sampleCount < 0) return;
    if (!SubmitSamples(sampleBuffer, sampleCount, timestamp)) {
        failed = true;
        log::Failure(recordingPath.c_str(),
                     "sound could not be prepared for the writer (memory ran out); the recording has failed",
                     nullptr);
    }
}

bool SinkWriterRecorder::SubmitSamples(const float* sampleBuffer, int sampleCount, int64_t timestamp) {
    const DWORD byteCount = static_cast<DWORD>(sampleCount) * 2;

    IMFSample* sample = nullptr;
    HRESULT hr = MFCreateSample(&sample);
    sample = Obtained(hr, sample);
    if (!sample) return false;
    IMFMediaBuffer* buffer = nullptr;
    hr = MFCreateMemoryBuffer(byteCount, &buffer);
    buffer = Obtained(hr, buffer);
    if (!buffer) {
        sample->Release();
        return false;
    }

    bool converted = SUCCEEDED(buffer->SetCurrentLength(byteCount)) && SUCCEEDED(sample->AddBuffer(buffer)) &&
                     SUCCEEDED(sample->SetSampleTime(ToSampleTime(timestamp)));
    BYTE* values = nullptr;
    if (converted && SUCCEEDED(buffer->Lock(&values, nullptr, nullptr))) {
        converted = values || sampleCount == 0;
        if (converted) {
            // Straight into the platform's buffer, in one pass.
            for (int i = 0; i < sampleCount; ++i) {
                const int16_t value = ConvertToPcm16(sampleBuffer[i]);
                std::memcpy(values + 2 * static_cast<size_t>(i), &value, sizeof value);
            }
        }
        buffer->Unlock();
    } else {
        converted = false;
    }
    // A recording without audio has no stream at audioStreamIndex; the
    // writer refuses the sample, which is all that is needed.
    if (converted) sinkWriter->WriteSample(audioStreamIndex, sample);

    buffer->Release();
    sample->Release();
    return converted;
}

}  // namespace hx
