/*
 * Passes encoder output through one reusable AVPacket: Allocate must succeed before Replace, which
 * writes the packet held and moves the next one in, and WriteLast empties it at the end of the
 * stream.
 */
#include "held_packet.h"

#include "muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace hx::media {

HeldPacket::~HeldPacket() { av_packet_free(&packet_); }

bool HeldPacket::Allocate() {
    if (!packet_) packet_ = av_packet_alloc();
    return packet_ != nullptr;
}

HRESULT HeldPacket::Replace(AVPacket* next, Muxer* muxer, AVStream* stream, const AVCodecContext* encoder) {
    const HRESULT hr = WriteLast(muxer, stream, encoder);
    av_packet_move_ref(packet_, next);
    holding_ = true;
    return hr;
}

HRESULT HeldPacket::WriteLast(Muxer* muxer, AVStream* stream, const AVCodecContext* encoder) {
    if (!holding_) return S_OK;
    // Cleared whatever the write returns: a packet that failed is dropped below, not tried again.
    holding_ = false;
    const HRESULT hr = muxer->Write(packet_, stream, encoder);
    av_packet_unref(packet_);
    return hr;
}

}  // namespace hx::media
