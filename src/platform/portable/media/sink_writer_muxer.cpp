#include <algorithm>
#include <cctype>

#include <sys/stat.h>

#include "av_result.h"
#include "muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace hx::media {
namespace {

// The containers a file-name extension selects.
const char* ContainerFor(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "mp4" || ext == "m4v") return "mp4";
    if (ext == "mov") return "mov";
    return nullptr;
}

}  // namespace

Muxer::~Muxer() { Abandon(); }

HRESULT Muxer::Create(const std::string& path, std::unique_ptr<Muxer>* out) {
    out->reset();
    const char* container = ContainerFor(path);
    if (!container) return MF_E_INVALIDMEDIATYPE;
    std::unique_ptr<Muxer> muxer(new (std::nothrow) Muxer());
    if (!muxer) return E_OUTOFMEMORY;
    int err = avformat_alloc_output_context2(&muxer->context_, nullptr, container, nullptr);
    if (err < 0 || !muxer->context_) return err < 0 ? ResultFromAvError(err) : E_FAIL;
    // Through the file protocol only: a name with a colon in it is a file
    // name here, never a protocol or device.
    // The name first: once the options hold memory, nothing may throw.
    const std::string url = "file:" + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    err = avio_open2(&muxer->context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (err < 0) return ResultFromAvError(err);
    // Which file this is, to tell at the end whether it is still there.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        muxer->device_ = st.st_dev;
        muxer->inode_ = st.st_ino;
    }
    muxer->path_ = path;
    *out = std::move(muxer);
    return S_OK;
}

bool Muxer::WantsGlobalHeader() const { return (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

AVStream* Muxer::AddStream(const AVCodecContext* encoder) {
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream) return nullptr;
    if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return nullptr;
    stream->time_base = encoder->time_base;
    return stream;
}

HRESULT Muxer::WriteHeader() {
    // Written in fragments of half a second, each handed to the system
    // as soon as it is complete: a host that dies leaves a file that plays
    // up to its last fragment. The movie header goes out with the first
    // fragment, when the streams' start offsets (encoder delay, AAC priming)
    // are known for its edit lists.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "500000", 0);
    av_dict_set(&options, "use_editlist", "1", 0);
    context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    context_->flush_packets = 1;
    int err = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (err < 0) return ResultFromAvError(err);
    header_written_ = true;
    return WriteError();
}

HRESULT Muxer::WriteError() const {
    if (context_->pb && context_->pb->error < 0) return ResultFromAvError(context_->pb->error);
    return S_OK;
}

HRESULT Muxer::Write(AVPacket* packet, AVStream* stream, const AVCodecContext* encoder) {
    std::lock_guard<std::mutex> lock(writing_);
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    int err = av_interleaved_write_frame(context_, packet);
    if (err < 0) return ResultFromAvError(err);
    return WriteError();
}

HRESULT Muxer::Finish() {
    if (!context_) return E_UNEXPECTED;
    HRESULT hr = header_written_ ? S_OK : E_UNEXPECTED;
    if (header_written_) {
        int err = av_write_trailer(context_);
        if (err < 0) hr = ResultFromAvError(err);
        if (SUCCEEDED(hr)) hr = WriteError();
    }
    // Buffered bytes reach the file only here: a full disk may first show
    // now.
    if (context_->pb) {
        avio_flush(context_->pb);
        if (SUCCEEDED(hr)) hr = WriteError();
        int err = avio_closep(&context_->pb);
        if (err < 0 && SUCCEEDED(hr)) hr = ResultFromAvError(err);
    }
    // A file removed or replaced while it was written is not there to
    // report, whatever reached the disk.
    struct stat st {};
    if (SUCCEEDED(hr) && (::stat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_))
        hr = ERROR_FILE_NOT_FOUND_RESULT;
    avformat_free_context(context_);
    context_ = nullptr;
    return hr;
}

void Muxer::Abandon() {
    if (!context_) return;
    if (context_->pb) avio_closep(&context_->pb);
    avformat_free_context(context_);
    context_ = nullptr;
}

}  // namespace hx::media
