// Finishing a sink-writer recorder and the callback interface its writer
// reports through.
#include "interface/failure_log.h"
#include "interface/obtained.h"
#include "sink_writer_recorder.h"

namespace hx {

void SinkWriterRecorder::FinishWriting() {
    if (!sinkWriter) {
        // No writer will ever report: end here, on the calling thread.
        Complete(nullptr);
        if (holdsItself) {
            holdsItself = false;
            Release();  // the last reference: frees the recorder
        }
        return;
    }
    // OnFinalize may run and the platform drop its references before Finalize
    // returns; this reference keeps the recorder until we are done with it.
    AddRef();
    const HRESULT hr = sinkWriter->Finalize();
    // A writer that refuses to finalize will not call OnFinalize either.
    if (FAILED(hr)) {
        log::FailedResult(recordingPath.c_str(), "the file could not be completed", hr);
        Complete(nullptr);
    }
    Release();
}

void SinkWriterRecorder::Complete(const wchar_t* path) {
    if (completed.exchange(true)) return;
    ReleaseHeld(sinkWriter);
    ReleaseHeld(imagingFactory);
    log::Note(log::Level::kInfo, recordingPath.c_str(), path ? "complete" : "failed");
    log::Ended(recordingPath.c_str());
    if (completionHandler) completionHandler(path);
}

HRESULT SinkWriterRecorder::OnFinalize(HRESULT hrStatus) {
    // The writer keeps itself, and with it this recorder, alive during the
    // call, so releasing our reference to it here ends neither.
    if (hrStatus == MF_E_SINK_NO_SAMPLES_PROCESSED)
        log::Failure(recordingPath.c_str(), "no frame was recorded", nullptr);
    else if (hrStatus != S_OK)
        log::FailedResult(recordingPath.c_str(), "the file could not be completed", hrStatus);
    Complete(hrStatus == S_OK && !failed ? recordingPath.c_str() : nullptr);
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
