// Finishing a sink-writer recorder and the callback interface its writer
// reports through.
#include <utility>

#include "recorder/obtained.h"
#include "reporting/failure_log.h"
#include "sink_writer_recorder.h"

namespace hx {

void SinkWriterRecorder::FinishWriting() {
    if (!sinkWriter) {
        // No writer will ever report: end here, on the calling thread, and
        // let go of the recorder's own reference, the last, before the host
        // hears of it.
        const bool heldItself = holdsItself;
        holdsItself = false;
        Complete(false, heldItself);
        return;
    }
    // OnFinalize may run, and let go of the writer and of this recorder,
    // before Finalize returns: both are held here until it has.
    AddRef();
    IMFSinkWriter* writer = sinkWriter;
    writer->AddRef();
    const HRESULT hr = writer->Finalize();
    writer->Release();
    if (SUCCEEDED(hr)) {
        Release();
        return;
    }
    // A writer that refuses to finalize will not call OnFinalize either.
    log::FailedResult(recordingPath.c_str(), "the file could not be completed", hr);
    Complete(false, true);
}

void SinkWriterRecorder::Complete(bool fileCompleted, bool releaseOne) {
    if (completed.exchange(true)) {
        if (releaseOne) Release();
        return;
    }
    ReleaseHeld(sinkWriter);
    ReleaseHeld(imagingFactory);
    log::Note(log::Level::kInfo, recordingPath.c_str(), fileCompleted ? "complete" : "failed");
    log::Ended(recordingPath.c_str());
    // The handler and the path leave the recorder before the host hears of
    // the end, so that whichever reference goes last, now or once the
    // callback has returned, frees an empty recorder.
    const CompletionHandler handler = std::move(completionHandler);
    const std::wstring path = std::move(recordingPath);
    if (releaseOne) Release();  // may free the recorder: nothing of it is used below
    if (handler) handler(path.c_str(), fileCompleted);
}

HRESULT SinkWriterRecorder::OnFinalize(HRESULT hrStatus) {
    // The writer's caller holds this recorder during the call, so letting go
    // of the writer here cannot end the recorder.
    if (hrStatus == MF_E_SINK_NO_SAMPLES_PROCESSED)
        log::Failure(recordingPath.c_str(), "no frame was recorded", nullptr);
    else if (hrStatus != S_OK)
        log::FailedResult(recordingPath.c_str(), "the file could not be completed", hrStatus);
    Complete(hrStatus == S_OK && !failed, false);
    return S_OK;
}

HRESULT SinkWriterRecorder::OnMarker(DWORD, LPVOID) { return S_OK; }

HRESULT SinkWriterRecorder::QueryInterface(REFIID riid, void** ppvObject) {
    static const QITAB interfaces[] = {
        QITABENT(SinkWriterRecorder, IMFSinkWriterCallback),
        {nullptr, 0},
    };
    return QISearch(this, interfaces, riid, ppvObject);
}

ULONG SinkWriterRecorder::AddRef() { return static_cast<ULONG>(refCount.fetch_add(1) + 1); }

ULONG SinkWriterRecorder::Release() {
    const int64_t left = refCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

}  // namespace hx
