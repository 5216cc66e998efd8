// What the writer's worker thread shares with the writer object: the file,
// the encoders, the queue between them and the latched first error. The
// worker holds its own share, so it never depends on the object (or on any
// static) staying alive.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "audio_encoder.h"
#include "bounded_worker.h"
#include "muxer.h"
#include "open_recordings.h"
#include "reporting/failure_log.h"
#include "video_encoder.h"
#include "work_queue.h"

namespace hx::media {

struct WriterCore {
    // First, so that it ends last, after the encoders and their threads.
    // Ended by EndParts, with the encoders and the sound thread, so that the
    // memory the recording kept goes back before its callback.
    std::optional<OpenRecording> open_recording{std::in_place};
    std::unique_ptr<Muxer> muxer;
    std::unique_ptr<VideoEncoder> video;
    std::unique_ptr<AudioEncoder> audio;
    size_t frame_bytes = 0;
    WorkQueue queue;
    // The first failure; sticky.
    std::atomic<HRESULT> error{S_OK};
    ComRef<IMFSinkWriterCallback> callback;
    // Sound is encoded on a thread of its own, beside the pictures: AAC
    // would otherwise take a large part of the worker's time. Declared
    // after the encoders and the file, so that it ends before they go.
    // kQueuedAudioBlocks wait besides the one being encoded.
    std::optional<BoundedWorker<std::function<void()>>> audio_thread{std::in_place, kQueuedAudioBlocks + 1};
    static constexpr size_t kQueuedAudioBlocks = 64;

    void Fail(HRESULT hr) {
        if (SUCCEEDED(hr)) return;
        HRESULT expected = S_OK;
        // The first failure is reported, if no layer below said why already.
        if (error.compare_exchange_strong(expected, hr) && muxer)
            log::FailedResult(muxer->path().c_str(), "the recording failed", hr);
    }

    // The worker's loop: runs the queue until a Finalize or Abandon item.
    static void Run(std::shared_ptr<WriterCore> core);

private:
    void EncodeVideo(IMFSample* sample, int64_t time);
    void EncodeAudio(IMFSample* sample, int64_t time);
    // Finishes the file and reports: everything of the recording ends, and
    // the worker lets go of the core and the writer, before the callback.
    static void Complete(std::shared_ptr<WriterCore> core, ComRef<IMFSinkWriter> keep_alive);
    // Flushes the encoders and completes the file, or abandons it; the
    // recording's result.
    HRESULT FinishFile();
    // Ends every part of the recording: the sound thread, the encoders and
    // their threads, the file, the open recording, and the callback unless
    // it was taken out first.
    void EndParts();

    int64_t frames_ = 0;
};

}  // namespace hx::media
