// Stream configuration: turns the caller's media types into the formats the
// encoders are opened with.
#include <algorithm>
#include <limits>

#include "audio_encoder.h"
#include "stream_format.h"

namespace hx::media {
namespace {

// The largest picture side both encoders take.
constexpr UINT32 kMaxSide = 8192;
// Above this an average bit rate is taken for an unset value (a negative
// number stored unsigned), not a request.
constexpr UINT32 kMaxBitRate = 800u * 1000 * 1000;
// libx264 counts in whole kilobits and refuses a rate of none; asked for
// less than this, the encoders get this.
constexpr UINT32 kMinBitRate = 16u * 1000;

HRESULT ReadFrameSize(IMFMediaType* type, UINT32* width, UINT32* height) {
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) return MF_E_INVALIDMEDIATYPE;
    *width = static_cast<UINT32>(packed >> 32);
    *height = static_cast<UINT32>(packed & 0xFFFFFFFFu);
    if (*width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

bool HasSubtype(IMFMediaType* type, REFGUID major, REFGUID subtype) {
    GUID m{}, s{};
    return SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &m)) && m == major &&
           SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &s)) && s == subtype;
}

// Absent optional values read as zero; present ones must have their type.
HRESULT ReadOptional(IMFMediaType* type, REFGUID key, UINT32* value) {
    *value = 0;
    HRESULT hr = type->GetUINT32(key, value);
    if (hr == MF_E_ATTRIBUTENOTFOUND) return S_OK;
    return FAILED(hr) ? MF_E_INVALIDMEDIATYPE : S_OK;
}

}  // namespace

HRESULT ReadMajorType(IMFMediaType* type, GUID* major) {
    if (!type) return E_POINTER;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, major))) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

HRESULT ReadVideoOutputType(IMFMediaType* type, VideoFormat* format) {
    if (!type) return E_POINTER;
    VideoFormat f;
    if (HasSubtype(type, MFMediaType_Video, MFVideoFormat_H264)) {
        f.codec = VideoCodec::H264;
    } else if (HasSubtype(type, MFMediaType_Video, MFVideoFormat_HEVC)) {
        f.codec = VideoCodec::Hevc;
    } else {
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT hr = ReadFrameSize(type, &f.width, &f.height);
    if (FAILED(hr)) return hr;

    UINT64 rate = 0;
    if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate))) {
        UINT32 num = static_cast<UINT32>(rate >> 32), den = static_cast<UINT32>(rate & 0xFFFFFFFFu);
        // A rate below one frame a second (or none at all) still needs a
        // nominal value for rate control; absurd ones are treated alike.
        if (den != 0 && num >= den && num / den <= 1000 && num <= INT32_MAX && den <= INT32_MAX) {
            f.rate_num = static_cast<int>(num);
            f.rate_den = static_cast<int>(den);
        }
    }

    UINT32 value = 0;
    if (FAILED(ReadOptional(type, MF_MT_AVG_BITRATE, &value))) return MF_E_INVALIDMEDIATYPE;
    f.bit_rate = (value == 0 || value > kMaxBitRate) ? 0 : std::max(value, kMinBitRate);
    if (FAILED(ReadOptional(type, MF_MT_MAX_KEYFRAME_SPACING, &value))) return MF_E_INVALIDMEDIATYPE;
    f.gop = value > static_cast<UINT32>(std::numeric_limits<int>::max()) ? 0 : static_cast<int>(value);

    if (FAILED(ReadOptional(type, MF_MT_INTERLACE_MODE, &value))) return MF_E_INVALIDMEDIATYPE;
    if (value != MFVideoInterlace_Unknown && value != MFVideoInterlace_Progressive) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(ReadOptional(type, MF_MT_MPEG2_PROFILE, &value))) return MF_E_INVALIDMEDIATYPE;
    // Only 8-bit 4:2:0 pictures are produced: High for H.264, Main for HEVC.
    if (f.codec == VideoCodec::Hevc && value != eAVEncH265VProfile_unknown && value != eAVEncH265VProfile_Main_420_8)
        return MF_E_INVALIDMEDIATYPE;
    *format = f;
    return S_OK;
}

HRESULT ReadAudioOutputType(IMFMediaType* type, AudioFormat* format) {
    if (!type) return E_POINTER;
    if (!HasSubtype(type, MFMediaType_Audio, MFAudioFormat_AAC)) return MF_E_INVALIDMEDIATYPE;
    AudioFormat f;
    UINT32 bits = 0, rate = 0, channels = 0, bytes_per_second = 0;
    if (FAILED(ReadOptional(type, MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || (bits != 0 && bits != 16))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(ReadOptional(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytes_per_second)))
        return MF_E_INVALIDMEDIATYPE;
    if (!AudioEncoder::Supports(rate, channels)) return MF_E_INVALIDMEDIATYPE;
    f.sample_rate = static_cast<int>(rate);
    f.channels = static_cast<int>(channels);
    // 24000 bytes a second unless told otherwise; the encoder clamps what
    // it cannot spend.
    if (bytes_per_second == 0 || bytes_per_second > 1000 * 1000) bytes_per_second = 24000;
    f.bit_rate = int64_t{bytes_per_second} * 8;
    *format = f;
    return S_OK;
}

HRESULT CheckVideoInputType(IMFMediaType* type, const VideoFormat& format) {
    if (!type) return E_POINTER;
    if (!HasSubtype(type, MFMediaType_Video, MFVideoFormat_RGB32)) return MF_E_INVALIDMEDIATYPE;
    UINT32 width = 0, height = 0;
    HRESULT hr = ReadFrameSize(type, &width, &height);
    if (FAILED(hr)) return hr;
    // No scaling: the picture is encoded at the size it comes in.
    if (width != format.width || height != format.height) return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

HRESULT CheckAudioInputType(IMFMediaType* type, const AudioFormat& format) {
    if (!type) return E_POINTER;
    if (!HasSubtype(type, MFMediaType_Audio, MFAudioFormat_PCM)) return MF_E_INVALIDMEDIATYPE;
    UINT32 bits = 0, rate = 0, channels = 0;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || bits != 16) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)))
        return MF_E_INVALIDMEDIATYPE;
    // No resampling or remixing between input and output.
    if (static_cast<int>(rate) != format.sample_rate || static_cast<int>(channels) != format.channels)
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

}  // namespace hx::media
