// The writer's worker thread: encodes queued samples, and at the end flushes
// the encoders, completes the file and reports.
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <new>
#include <vector>

#include "finishes_at_exit.h"
#include "writer_core.h"

namespace hx::media {

namespace {

// Encoding is batch work. A batch thread does not preempt the thread that
// wakes it, so a host thread handing over a frame keeps its processor
// instead of waiting while the worker runs; the job threads the worker
// starts inherit the policy.
void BecomeBatchThread() {
#if defined(SCHED_BATCH)
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

// libx265 allocates with new and lets std::bad_alloc out through the codec
// library: the encoder that threw is failed, and only closed after.
template <class Call>
HRESULT Guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

void WriterCore::Run(std::shared_ptr<WriterCore> core) {
    BecomeBatchThread();
    for (;;) {
        // A picture leaves the queue, and its host, only when it can be
        // converted: the one the host keeps waiting is all the memory a
        // slow encoder costs in full-size pictures.
        if (core->video) core->video->WaitForRoom();
        WorkItem item = core->queue.Pop();
        switch (item.kind) {
            case WorkItem::Kind::Video:
                // After a failure samples are still taken off the queue, so
                // that a waiting host is let go.
                if (SUCCEEDED(core->error.load())) core->EncodeVideo(item.sample.get(), item.time);
                break;
            case WorkItem::Kind::Audio:
                if (SUCCEEDED(core->error.load())) core->EncodeAudio(item.sample.get(), item.time);
                break;
            case WorkItem::Kind::Finalize:
                Complete(std::move(core), std::move(item.keep_alive));
                return;
            case WorkItem::Kind::Abandon:
                core->EndParts();
                return;
        }
    }
}

void WriterCore::EncodeVideo(IMFSample* sample, int64_t time) {
    ComRef<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, buffer.Put());
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    // Checked when queued; checked again, as the host could have shortened it.
    hr = length >= frame_bytes ? Guarded([&] { return video->Encode(data, time); }) : E_INVALIDARG;
    buffer->Unlock();
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    ++frames_;
    // In turn with the sound the host sent before this picture.
    if (audio) {
        audio_thread->Post([this, time] {
            if (SUCCEEDED(error.load())) Fail(audio->KeepUpWith(time));
        });
    }
}

void WriterCore::EncodeAudio(IMFSample* sample, int64_t time) {
    DWORD count = 0;
    HRESULT hr = sample->GetBufferCount(&count);
    // The buffers of a sample follow one another in time.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComRef<IMFMediaBuffer> buffer;
        hr = sample->GetBufferByIndex(i, buffer.Put());
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) break;
        size_t values = length / sizeof(int16_t);
        if (values > 0) {
            try {
                std::vector<int16_t> block(values);
                std::memcpy(block.data(), data, values * sizeof(int16_t));
                audio_thread->Post([this, block = std::move(block), time] {
                    if (SUCCEEDED(error.load())) Fail(audio->Write(block.data(), block.size(), time));
                });
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
            // Later buffers carry on from where this one's samples ended.
            time = AudioEncoder::kUntimed;
        }
        buffer->Unlock();
    }
    if (FAILED(hr)) Fail(hr);
}

void WriterCore::Complete(std::shared_ptr<WriterCore> core, ComRef<IMFSinkWriter> keep_alive) {
    FinishesAtExit::Completing completing;
    const HRESULT hr = core->FinishFile();
    ComRef<IMFSinkWriterCallback> cb = std::move(core->callback);
    // Nothing of the recording is left for after its callback, which may be
    // the host's last act before it unloads the library or exits: its
    // threads, encoders, file and memory end here, and the writer and this
    // core go with the recorder's reference, which it lets go of before it
    // calls the host (or with the host's, should its Finalize not have
    // returned yet).
    core->EndParts();
    core.reset();
    keep_alive = ComRef<IMFSinkWriter>();
    if (cb) cb->OnFinalize(hr);
    // Left for after it: the callback's reference (the emptied recorder),
    // then the count exit waits for.
}

HRESULT WriterCore::FinishFile() {
    audio_thread->WaitUntilDone();
    HRESULT hr = error.load();
    if (SUCCEEDED(hr) && frames_ == 0) hr = MF_E_SINK_NO_SAMPLES_PROCESSED;
    if (SUCCEEDED(hr)) hr = Guarded([&] { return video->Flush(); });
    if (SUCCEEDED(hr) && audio) hr = audio->Flush(video->End());
    if (SUCCEEDED(hr)) {
        hr = muxer->Finish();
    } else {
        // The partial file stays where it is; the host learns of the failure
        // from the status alone. The video encoder's sending thread may still
        // be handing the file a picture: it ends before the file is let go.
        video.reset();
        muxer->Abandon();
    }
    Fail(hr);
    return hr;
}

void WriterCore::EndParts() {
    // The sound thread ends first, with the sound queued encoded: its jobs
    // use the encoders.
    if (audio_thread) audio_thread->Stop(true);
    audio_thread.reset();
    video.reset();
    audio.reset();
    muxer.reset();
    open_recording.reset();
    callback = ComRef<IMFSinkWriterCallback>();
}

}  // namespace hx::media
