// The sink writer object: stream set-up on the host's thread, then samples
// handed to the worker thread through the bounded queue.
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "buffer_pool.h"
#include "file_name.h"
#include "finishes_at_exit.h"
#include "pause_timeline.h"
#include "stream_format.h"
#include "writer_core.h"

namespace hx::media {
namespace {

// Frame-sized blocks a recording keeps busy, however slow its encoder: the
// host's picture, its converted copy and the sample it hands over, and the
// sample the worker is converting. Pictures wait for the encoder
// converted, in the encoder's own memory.
constexpr size_t kFrameBlocks = 4;

// Whether a sample carries any data at all: an empty one claims no time.
bool HoldsData(IMFSample* sample) {
    DWORD count = 0;
    if (FAILED(sample->GetBufferCount(&count))) return true;
    for (DWORD i = 0; i < count; ++i) {
        ComRef<IMFMediaBuffer> buffer;
        DWORD length = 0;
        if (FAILED(sample->GetBufferByIndex(i, buffer.Put())) || FAILED(buffer->GetCurrentLength(&length)) ||
            length > 0)
            return true;
    }
    return false;
}

class SinkWriter final : public ComObject<IMFSinkWriter> {
public:
    explicit SinkWriter(std::shared_ptr<WriterCore> core) : core_(std::move(core)) {}

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) override;
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                IMFAttributes* pEncodingParameters) override;
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override;
    HRESULT STDMETHODCALLTYPE Finalize() override;

protected:
    ~SinkWriter() override;
    bool Answers(REFIID riid) const override { return riid == IID_IMFSinkWriter; }

private:
    enum class State { Configuring, Writing, Finalizing };
    struct Stream {
        bool present = false;
        bool input_set = false;
        DWORD index = MF_SINK_WRITER_INVALID_STREAM_INDEX;
        bool timed = false;  // a sample has been taken
        LONGLONG last_time = 0;
    };
    // Creates and opens the encoders; called with the lock held. May throw
    // std::bad_alloc.
    HRESULT OpenEncoders();
    HRESULT CheckVideoSample(IMFSample* sample) const;

    std::mutex mutex_;
    std::shared_ptr<WriterCore> core_;
    State state_ = State::Configuring;
    DWORD stream_count_ = 0;
    Stream video_;
    Stream audio_;
    VideoFormat video_format_;
    AudioFormat audio_format_;
    // Where both streams' samples go in the file, from the first picture on.
    PauseTimeline timeline_;
};

SinkWriter::~SinkWriter() {
    // Never finalized: the worker is told to drop everything and end. It
    // may still be busy; it holds its own share of the core.
    if (state_ == State::Writing) {
        WorkItem item;
        item.kind = WorkItem::Kind::Abandon;
        core_->queue.Push(std::move(item));
    }
}

HRESULT SinkWriter::AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) {
    if (!pTargetMediaType || !pdwStreamIndex) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
    GUID major{};
    HRESULT hr = ReadMajorType(pTargetMediaType, &major);
    if (FAILED(hr)) return hr;
    Stream* stream = nullptr;
    if (major == MFMediaType_Video) {
        if (video_.present) return MF_E_INVALIDMEDIATYPE;
        hr = ReadVideoOutputType(pTargetMediaType, &video_format_);
        stream = &video_;
    } else if (major == MFMediaType_Audio) {
        if (audio_.present) return MF_E_INVALIDMEDIATYPE;
        hr = ReadAudioOutputType(pTargetMediaType, &audio_format_);
        stream = &audio_;
    } else {
        return MF_E_INVALIDMEDIATYPE;
    }
    if (FAILED(hr)) return hr;
    stream->present = true;
    stream->index = stream_count_++;
    *pdwStreamIndex = stream->index;
    return S_OK;
}

HRESULT SinkWriter::SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                      IMFAttributes* /*pEncodingParameters*/) {
    if (!pInputMediaType) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
    HRESULT hr;
    Stream* stream;
    if (video_.present && dwStreamIndex == video_.index) {
        hr = CheckVideoInputType(pInputMediaType, video_format_);
        stream = &video_;
    } else if (audio_.present && dwStreamIndex == audio_.index) {
        hr = CheckAudioInputType(pInputMediaType, audio_format_);
        stream = &audio_;
    } else {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (FAILED(hr)) return hr;
    stream->input_set = true;
    return S_OK;
}

HRESULT SinkWriter::BeginWriting() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Configuring || !core_->muxer) return MF_E_INVALIDREQUEST;
    // Every recording has a picture; sound is optional.
    if (!video_.present) return MF_E_INVALIDREQUEST;
    if (!video_.input_set || (audio_.present && !audio_.input_set)) return MF_E_INVALIDMEDIATYPE;

    WriterCore& core = *core_;
    // A failure here leaves the writer unusable: the encoders and file go.
    auto fail = [&](HRESULT hr) {
        core.video.reset();
        core.audio.reset();
        core.muxer.reset();
        return hr;
    };
    // The encoders' members and their opening allocate through the
    // standard library too.
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = OpenEncoders();
    } catch (const std::bad_alloc&) {
    }
    if (FAILED(hr)) return fail(hr);
    // A write error (a full disk) is the file's failure, not the set-up's:
    // it is latched and reported by Finalize like any later one.
    core.Fail(core.muxer->WriteHeader());
    core.frame_bytes = video_format_.FrameBytes();
    // The host's first frames take frame-sized blocks for the picture it
    // hands over and its copies; fresh memory faulting in there would stall
    // them for several frame periods at large sizes.
    BufferPool::Instance().Reserve(core.frame_bytes, kFrameBlocks);

    try {
        std::thread(&WriterCore::Run, core_).detach();
    } catch (const std::system_error&) {
        return fail(E_OUTOFMEMORY);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY);
    }
    state_ = State::Writing;
    return S_OK;
}

HRESULT SinkWriter::OpenEncoders() {
    WriterCore& core = *core_;
    core.video.reset(new VideoEncoder());
    if (audio_.present) core.audio.reset(new AudioEncoder());
    // Streams go into the file in the order they were added.
    const bool audio_first = audio_.present && audio_.index < video_.index;
    HRESULT hr = S_OK;
    if (audio_first) hr = core.audio->Open(audio_format_, core.muxer.get());
    if (SUCCEEDED(hr)) hr = core.video->Open(video_format_, core.muxer.get());
    if (SUCCEEDED(hr) && audio_.present && !audio_first) hr = core.audio->Open(audio_format_, core.muxer.get());
    return hr;
}

HRESULT SinkWriter::CheckVideoSample(IMFSample* sample) const {
    ComRef<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, buffer.Put()))) return E_INVALIDARG;
    DWORD length = 0;
    if (FAILED(buffer->GetCurrentLength(&length)) || length < video_format_.FrameBytes()) return E_INVALIDARG;
    return S_OK;
}

HRESULT SinkWriter::WriteSample(DWORD dwStreamIndex, IMFSample* pSample) {
    if (!pSample) return E_POINTER;
    // Held while queueing, so that samples keep their order against each
    // other and against Finalize.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    Stream* stream;
    WorkItem item;
    if (dwStreamIndex == video_.index) {
        stream = &video_;
        item.kind = WorkItem::Kind::Video;
    } else if (audio_.present && dwStreamIndex == audio_.index) {
        stream = &audio_;
        item.kind = WorkItem::Kind::Audio;
    } else {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    HRESULT hr = core_->error.load();
    if (FAILED(hr)) return hr;
    LONGLONG time = 0;
    hr = pSample->GetSampleTime(&time);
    if (FAILED(hr)) return hr;
    // An empty block of sound takes nothing, not even its time.
    if (stream == &audio_ && !HoldsData(pSample)) return S_OK;
    if (stream->timed && time <= stream->last_time) return MF_E_OUT_OF_ORDER;
    if (stream == &video_) {
        hr = CheckVideoSample(pSample);
        if (FAILED(hr)) return hr;
    }
    const bool first_picture = stream == &video_ && !video_.timed;
    stream->timed = true;
    stream->last_time = time;
    if (first_picture) timeline_.Start(time);
    // The timeline starts at the first picture; sound before it has no place.
    if (!video_.timed) return S_OK;
    item.time = timeline_.Place(time);
    item.sample = ComRef<IMFSample>::Retain(pSample);
    core_->queue.Push(std::move(item));
    return S_OK;
}

HRESULT SinkWriter::Finalize() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    state_ = State::Finalizing;
    FinishesAtExit::Expect();
    WorkItem item;
    item.kind = WorkItem::Kind::Finalize;
    item.keep_alive = ComRef<IMFSinkWriter>::Retain(this);
    core_->queue.Push(std::move(item));
    return S_OK;
}

}  // namespace
}  // namespace hx::media

HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                  IMFSinkWriter** ppSinkWriter) {
    using namespace hx::media;
    if (!ppSinkWriter) return E_POINTER;
    *ppSinkWriter = nullptr;
    if (!pwszOutputURL) return E_POINTER;
    // The writer opens its own file; a stream of the caller's is not taken.
    if (pByteStream) return E_INVALIDARG;

    hx::ComRef<IMFSinkWriterCallback> callback;
    if (pAttributes) {
        HRESULT hr = pAttributes->GetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, IID_IMFSinkWriterCallback,
                                             reinterpret_cast<void**>(callback.Put()));
        if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) return hr;
    }

    // The name, the core and the file's context are built with the standard
    // library's containers.
    std::shared_ptr<WriterCore> core;
    try {
        std::string path;
        if (!hx::NarrowFileName(pwszOutputURL, &path)) return E_INVALIDARG;
        core = std::make_shared<WriterCore>();
        const HRESULT hr = Muxer::Create(path, &core->muxer);
        if (FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    core->callback = std::move(callback);
    return hx::Hand(new (std::nothrow) SinkWriter(std::move(core)), ppSinkWriter);
}
