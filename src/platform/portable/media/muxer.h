// The container side of the writer: the output file, its streams, and the
// interleaving of the encoders' packets into it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fragment_cuts.h"
#include "media_foundation.h"
#include "output_file.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVPacket;

namespace hx::mp4 {
class DeclaredLength;
}

namespace hx::media {

class Muxer {
public:
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Creates the file at path (UTF-8) in the container its extension names
    // (.mp4, .m4v, .mov, in any case). Fails, leaving *out null, when the
    // extension names no such container or the file cannot be created.
    static HRESULT Create(const std::string& path, std::unique_ptr<Muxer>* out);

    // The file holds a sample's duration, and a picture's display offset,
    // in 31 bits of its track's ticks (6.2 hours at 96 kHz, 6.6 at the
    // pictures' 90 kHz): the encoders keep every sample shorter than this,
    // however long one stream waits while the other goes on.
    static constexpr int64_t kLongestSampleSeconds = 3600;

    // Whether encoders must put their codec headers in the extradata.
    bool WantsGlobalHeader() const;
    // A stream for the opened encoder; null on failure.
    AVStream* AddStream(const AVCodecContext* encoder);
    HRESULT WriteHeader();
    // Takes the packet's data, its times in the encoder's time base. The
    // encoders may write from threads of their own.
    HRESULT Write(AVPacket* packet, AVStream* stream, const AVCodecContext* encoder);
    // Completes the file, a regular MP4 from then on when it is a regular
    // file, and closes it; fails on any write error seen.
    HRESULT Finish();
    // Closes the file as it stands.
    void Abandon();
    // The output's name, as opened.
    const std::string& path() const { return output_.path(); }

private:
    Muxer();
    HRESULT WriteError() const;
    // Reports an FFmpeg error for this file (once per recording) and maps it.
    HRESULT Failed(const char* what, int averror) const;
    // The container writes through output_, seeking only in a regular file.
    HRESULT OpenStream();
    static int WriteStream(void* opaque, uint8_t* data, int size);
    static int64_t SeekStream(void* opaque, int64_t offset, int whence);
    void CloseOutput();
    // Ends the fragment under way with everything handed over so far.
    HRESULT CutFragment();

    std::mutex writing_;
    AVFormatContext* context_ = nullptr;
    bool header_written_ = false;
    // In microseconds: none to speak of. Each stream's packets are in order
    // and the fragments hold what came, so interleaving buys nothing; a
    // picture held back for sound that lags (or never comes) is a picture
    // a killed host loses.
    static constexpr int64_t kMaxInterleaveDelay = 1;

    FragmentCuts cuts_;
    bool movie_header_out_ = false;
    OutputFile output_;
    std::unique_ptr<mp4::DeclaredLength> declared_;  // for a regular file
};

}  // namespace hx::media
