#include <algorithm>
#include <cctype>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "av_result.h"
#include "mp4/declared_length.h"
#include "mp4/regular_mp4.h"
#include "muxer.h"
#include "output_file.h"
#include "reporting/failure_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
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

HRESULT FromOpenError(int err) {
    if (err == ENXIO || err == ENODEV) return ERROR_WRITE_FAULT_RESULT;
    if (err == EALREADY) return ERROR_SHARING_VIOLATION_RESULT;
    return ResultFromAvError(AVERROR(err));
}

}  // namespace

Muxer::Muxer() = default;
Muxer::~Muxer() { Abandon(); }

HRESULT Muxer::Create(const std::string& path, std::unique_ptr<Muxer>* out) {
    out->reset();
    const char* container = ContainerFor(path);
    if (!container) {
        log::Failure(path.c_str(), "the name must end in .mp4, .m4v or .mov, which choose the container", nullptr);
        return MF_E_INVALIDMEDIATYPE;
    }
    std::unique_ptr<Muxer> muxer(new (std::nothrow) Muxer());
    if (!muxer) return E_OUTOFMEMORY;
    // The file is written and finished through the descriptor opened here
    // alone: a second open could wait where this one did not, find a file
    // the umask made read-only, or (a FIFO's reader) see the first one close
    // as the end of the file. Only regular files are finished as regular
    // MP4s, which reads them back.
    if (const int err = muxer->output_.Open(path, true)) {
        log::Failure(path.c_str(), "the file could not be created", OutputFile::Describe(err));
        return FromOpenError(err);
    }
    // A file's length is kept current as it grows, for a crash to leave;
    // without it the file still plays, but seems shorter to some players.
    if (muxer->output_.regular()) muxer->declared_.reset(new (std::nothrow) mp4::DeclaredLength(muxer->output_.fd()));
    int err = avformat_alloc_output_context2(&muxer->context_, nullptr, container, nullptr);
    if (err < 0 || !muxer->context_) return err < 0 ? muxer->Failed("the container could not be set up", err) : E_FAIL;
    const HRESULT hr = muxer->OpenStream();
    if (FAILED(hr)) return hr;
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
    // Written in fragments, each handed to the system as soon as it is
    // complete: a host that dies leaves a file that plays up to its last
    // fragment. Where they are cut is chosen here (fragment_cuts.h). The
    // movie header goes out with the first fragment, when the streams'
    // start offsets (encoder delay, AAC priming) are known for its edit
    // lists. A clean finish makes the file regular; the muxer's own index
    // of fragments would only be retired again (and it names every
    // fragment's first sample a key frame).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+frag_custom+empty_moov+delay_moov+default_base_moof+skip_trailer", 0);
    av_dict_set(&options, "use_editlist", "1", 0);
    context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    context_->flush_packets = 1;
    context_->max_interleave_delta = kMaxInterleaveDelay;
    // What the file held goes only now, with the encoders open: a recording
    // refused before this point leaves it as it was.
    if (const int emptied = output_.Begin()) {
        av_dict_free(&options);
        return Failed("the file could not be emptied", AVERROR(emptied));
    }
    int err = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (err < 0) return Failed("the file's header could not be written", err);
    header_written_ = true;
    return WriteError();
}

HRESULT Muxer::WriteError() const {
    if (context_->pb && context_->pb->error < 0) return Failed("writing failed", context_->pb->error);
    return S_OK;
}

HRESULT Muxer::Failed(const char* what, int averror) const {
    if (log::FailuresReported()) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(averror, reason, sizeof reason);
        log::Failure(path().c_str(), what, reason);
    }
    return ResultFromAvError(averror);
}

HRESULT Muxer::Write(AVPacket* packet, AVStream* stream, const AVCodecContext* encoder) {
    std::lock_guard<std::mutex> lock(writing_);
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    const bool picture = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (packet->dts != AV_NOPTS_VALUE) {
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (cuts_.Before(picture, av_rescale_q(packet->dts, stream->time_base, AV_TIME_BASE_Q),
                         av_rescale_q(pts, stream->time_base, AV_TIME_BASE_Q), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                         !movie_header_out_)) {
            const HRESULT hr = CutFragment();
            if (FAILED(hr)) return hr;
        }
    }
    const int err = av_interleaved_write_frame(context_, packet);
    if (err < 0) return Failed("writing failed", err);
    return WriteError();
}

HRESULT Muxer::CutFragment() {
    // Everything handed over so far, of both streams, goes into the
    // fragment. The container writes its header with the first fragment
    // only once every stream has a packet; sound that has not started (or
    // never will) must not keep the pictures out of the file: the first
    // flush writes the header alone, the second the fragment. Sound starts
    // at the beginning of the timeline whenever it comes, so the header
    // needs nothing from it.
    int err = av_interleaved_write_frame(context_, nullptr);
    for (int i = movie_header_out_ ? 1 : 0; i < 2 && err >= 0; ++i) err = av_write_frame(context_, nullptr);
    movie_header_out_ = true;
    if (err < 0) return Failed("writing failed", err);
    return WriteError();
}

HRESULT Muxer::Finish() {
    if (!context_) return E_UNEXPECTED;
    HRESULT hr = header_written_ ? S_OK : E_UNEXPECTED;
    if (header_written_) {
        int err = av_write_trailer(context_);
        if (err < 0) hr = Failed("the file could not be completed", err);
        if (SUCCEEDED(hr)) hr = WriteError();
    }
    // Buffered bytes reach the file only here: a full disk may first show
    // now.
    if (context_->pb) {
        avio_flush(context_->pb);
        if (SUCCEEDED(hr)) hr = WriteError();
        CloseOutput();
    }
    // A file removed or replaced while it was written is not there to
    // report, whatever reached the disk.
    if (SUCCEEDED(hr) && !output_.StillAtPath()) {
        log::Failure(path().c_str(), "the file was removed or replaced while it was written", nullptr);
        hr = ERROR_FILE_NOT_FOUND_RESULT;
    } else if (SUCCEEDED(hr) && output_.regular()) {
        if (const int err = mp4::MakeRegular(output_.fd())) {
            log::Failure(path().c_str(), "the finished file could not be made a regular MP4", std::strerror(err));
            hr = err == ENOSPC ? ERROR_DISK_FULL_RESULT : ResultFromAvError(AVERROR(err));
        }
    }
    avformat_free_context(context_);
    context_ = nullptr;
    if (const int err = output_.Close()) {
        if (SUCCEEDED(hr)) hr = Failed("the file could not be closed", AVERROR(err));
    }
    return hr;
}

HRESULT Muxer::OpenStream() {
    constexpr int kBufferBytes = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) return E_OUTOFMEMORY;
    const bool seekable = output_.regular();
    AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &Muxer::WriteStream,
                                         seekable ? &Muxer::SeekStream : nullptr);
    if (!io) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    context_->pb = io;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return S_OK;
}

// A reader that goes away or stalls fails the recording; the signal its
// pipe would raise must not end the host.
int Muxer::WriteStream(void* opaque, uint8_t* data, int size) {
    Muxer& muxer = *static_cast<Muxer*>(opaque);
    OutputFile& output = muxer.output_;
    const int err = output.Write(data, static_cast<size_t>(size));
    if (err) log::Failure(output.path().c_str(), "writing failed", OutputFile::Describe(err));
    if (!err && muxer.declared_) muxer.declared_->Written(data, static_cast<size_t>(size));
    return err ? AVERROR(err) : size;
}

int64_t Muxer::SeekStream(void* opaque, int64_t offset, int whence) {
    Muxer& muxer = *static_cast<Muxer*>(opaque);
    const int fd = muxer.output_.fd();
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    if (muxer.declared_) muxer.declared_->MovedTo(static_cast<uint64_t>(at));
    return static_cast<int64_t>(at);
}

void Muxer::CloseOutput() {
    if (!context_->pb) return;
    av_freep(&context_->pb->buffer);
    avio_context_free(&context_->pb);
}

void Muxer::Abandon() {
    if (context_) {
        CloseOutput();
        avformat_free_context(context_);
        context_ = nullptr;
    }
    output_.Close();
}

}  // namespace hx::media
