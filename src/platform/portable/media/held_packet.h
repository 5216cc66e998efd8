// The last packet an encoder gave out. A packet lasts until the next one in
// decoding order, so each is written once the next has come out: the one
// held is given its duration from the next, then written.
#pragma once

#include "media_foundation.h"

struct AVCodecContext;
struct AVPacket;
struct AVStream;

namespace hx::media {

class Muxer;

class HeldPacket {
public:
    HeldPacket() = default;
    ~HeldPacket();
    HeldPacket(const HeldPacket&) = delete;
    HeldPacket& operator=(const HeldPacket&) = delete;

    // False when there is no memory for it.
    bool Allocate();
    // The packet held, for its duration to be set; null when none is.
    AVPacket* held() { return holding_ ? packet_ : nullptr; }
    // Writes the packet held, if any, and holds next in its place (next is
    // left empty). Fails as the write did; next is held all the same.
    HRESULT Replace(AVPacket* next, Muxer* muxer, AVStream* stream, const AVCodecContext* encoder);
    // Writes the packet held, if any: the last of the stream.
    HRESULT WriteLast(Muxer* muxer, AVStream* stream, const AVCodecContext* encoder);

private:
    AVPacket* packet_ = nullptr;
    bool holding_ = false;
};

}  // namespace hx::media
