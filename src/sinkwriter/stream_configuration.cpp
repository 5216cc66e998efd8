#include "stream_configuration.h"

#include "obtained.h"

namespace hx {

namespace {

constexpr UINT32 kAudioBitsPerSample = 16;
constexpr UINT32 kAacBytesPerSecond = 24000;

struct VideoFormat {
    UINT64 frameSize;
    UINT64 frameRate;
};

VideoFormat DescribeVideo(const StreamSettings& settings) {
    return VideoFormat{FrameSizeValue(settings.width, settings.height), FrameRateValue(settings.frameRate)};
}

void SetVideoOutputType(IMFMediaType* type, const StreamSettings& settings, const VideoCodec& codec,
                        const VideoFormat& format) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, codec.subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, format.frameSize);
    type->SetUINT64(MF_MT_FRAME_RATE, format.frameRate);
    type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(settings.bitrate));
    type->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, KeyframeSpacing(settings.frameRate, settings.keyframeInterval));
    if (codec.setsProfile) type->SetUINT32(MF_MT_MPEG2_PROFILE, codec.profile);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
}

void SetVideoInputType(IMFMediaType* type, const VideoFormat& format) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    type->SetUINT64(MF_MT_FRAME_SIZE, format.frameSize);
    type->SetUINT64(MF_MT_FRAME_RATE, format.frameRate);
}

void SetAudioType(IMFMediaType* type, const GUID& subtype, const StreamSettings& settings) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, kAudioBitsPerSample);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(settings.sampleRate));
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(settings.channelCount));
}

IMFMediaType* CreateMediaType() {
    IMFMediaType* type = nullptr;
    const HRESULT hr = MFCreateMediaType(&type);
    return Obtained(hr, type);
}

// The attribute setters' results are not looked at: a type the writer
// cannot use is refused by AddStream or SetInputMediaType.
template <class SetOutput, class SetInput>
DWORD AddStream(IMFSinkWriter* writer, SetOutput setOutput, SetInput setInput) {
    IMFMediaType* output = CreateMediaType();
    if (!output) return kNoStream;
    setOutput(output);
    DWORD added = kNoStream;
    const HRESULT hr = writer->AddStream(output, &added);
    output->Release();
    const DWORD index = SUCCEEDED(hr) ? added : kNoStream;
    if (index == kNoStream) return kNoStream;

    IMFMediaType* input = CreateMediaType();
    if (!input) return index;
    setInput(input);
    writer->SetInputMediaType(index, input, nullptr);
    input->Release();
    return index;
}

}  // namespace

int32_t TruncateToInt32(float value) {
    // Both bounds are exact in single precision; every float between them
    // truncates into range.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

UINT64 FrameSizeValue(int width, int height) {
    return (static_cast<UINT64>(static_cast<UINT32>(width)) << 32) | static_cast<UINT32>(height);
}

UINT64 FrameRateValue(float frameRate) {
    return (static_cast<UINT64>(static_cast<UINT32>(TruncateToInt32(frameRate))) << 32) | 1u;
}

UINT32 KeyframeSpacing(float frameRate, int keyframeInterval) {
    const float frames = static_cast<float>(keyframeInterval) * frameRate;
    return static_cast<UINT32>(TruncateToInt32(frames));
}

bool HasAudio(const StreamSettings& settings) { return settings.sampleRate > 0 && settings.channelCount > 0; }

DWORD AddVideoStream(IMFSinkWriter* writer, const StreamSettings& settings, const VideoCodec& codec) {
    const VideoFormat format = DescribeVideo(settings);
    return AddStream(
        writer, [&](IMFMediaType* type) { SetVideoOutputType(type, settings, codec, format); },
        [&](IMFMediaType* type) { SetVideoInputType(type, format); });
}

DWORD AddAudioStream(IMFSinkWriter* writer, const StreamSettings& settings) {
    return AddStream(
        writer,
        [&](IMFMediaType* type) {
            SetAudioType(type, MFAudioFormat_AAC, settings);
            type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kAacBytesPerSecond);
        },
        [&](IMFMediaType* type) { SetAudioType(type, MFAudioFormat_PCM, settings); });
}

}  // namespace hx
