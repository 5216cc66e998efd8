// What the writer's streams are asked to carry, read from the media types
// the caller hands to AddStream and SetInputMediaType.
#pragma once

#include "media_foundation.h"

namespace hx::media {

enum class VideoCodec { H264, Hevc };

struct VideoFormat {
    VideoCodec codec = VideoCodec::H264;
    UINT32 width = 0;
    UINT32 height = 0;
    // Rate for the encoder's rate control; samples carry their own times.
    int rate_num = 30;
    int rate_den = 1;
    int64_t bit_rate = 0;  // 0: the encoder's default quality
    int gop = 0;           // longest key-frame spacing in frames; 0: default
    size_t FrameBytes() const { return size_t{width} * height * 4; }
};

struct AudioFormat {
    int sample_rate = 0;
    int channels = 0;
    int64_t bit_rate = 0;
};

// Output types. Fail with MF_E_INVALIDMEDIATYPE on anything the encoders
// cannot produce.
HRESULT ReadVideoOutputType(IMFMediaType* type, VideoFormat* format);
HRESULT ReadAudioOutputType(IMFMediaType* type, AudioFormat* format);
// The major type of an output type, to tell which of the two above applies.
HRESULT ReadMajorType(IMFMediaType* type, GUID* major);

// Input types must describe what the output type was declared from.
HRESULT CheckVideoInputType(IMFMediaType* type, const VideoFormat& format);
HRESULT CheckAudioInputType(IMFMediaType* type, const AudioFormat& format);

}  // namespace hx::media
