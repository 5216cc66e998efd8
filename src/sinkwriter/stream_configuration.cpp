/*
 * Turns the recorder's settings into media types and adds them to the sink writer as streams. The
 * video and audio entry points each pass two setter lambdas to one AddStream template, which
 * creates, fills, hands over and releases the output type and then the input type. The AddedStream
 * it returns keeps a refusal by the writer apart from a type that could not be built, and
 * BeginStreams relies on that to decide whether a recording can go on without sound. Nothing is
 * kept here between calls.
 */
#include "stream_configuration.h"

#include <cmath>

#include "recorder/obtained.h"

namespace hx {

namespace {

// Must agree with SubmitSamples, which writes two bytes for each value.
constexpr UINT32 kAudioBitsPerSample = 16;
// In bytes, unlike the video bitrate: 24000 * 8 is 192000 bits per second, whatever the sample
// rate and channel count.
constexpr UINT32 kAacBytesPerSecond = 24000;

// Packed once per stream, so that the output and input types declare the same size and rate.
struct VideoFormat {
    UINT64 frameSize;
    UINT64 frameRate;
};

VideoFormat DescribeVideo(const StreamSettings& settings) {
    return VideoFormat{FrameSizeValue(settings.width, settings.height), FrameRateValue(settings.frameRate)};
}

// Each setter of a type says whether every attribute was set; the first
// that is not ends it.
bool SetVideoOutputType(IMFMediaType* type, const StreamSettings& settings, const EncodedVideoType& videoType,
                        const VideoFormat& format) {
    // The profile is skipped, and counts as success, when videoType does not set one.
    return SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) &&
           SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, videoType.subtype)) &&
           SUCCEEDED(type->SetUINT64(MF_MT_FRAME_SIZE, format.frameSize)) &&
           SUCCEEDED(type->SetUINT64(MF_MT_FRAME_RATE, format.frameRate)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(settings.bitrate))) &&
           SUCCEEDED(type->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING,
                                     KeyframeSpacing(settings.frameRate, settings.keyframeInterval))) &&
           (!videoType.setsProfile || SUCCEEDED(type->SetUINT32(MF_MT_MPEG2_PROFILE, videoType.profile))) &&
           SUCCEEDED(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
}

// Describes the frames SubmitFrame delivers: four bytes per pixel, rows bottom-up. No stride is
// declared here, so a change to the pixel format or row order has to be made in both places.
bool SetVideoInputType(IMFMediaType* type, const VideoFormat& format) {
    return SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) &&
           SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)) &&
           SUCCEEDED(type->SetUINT64(MF_MT_FRAME_SIZE, format.frameSize)) &&
           SUCCEEDED(type->SetUINT64(MF_MT_FRAME_RATE, format.frameRate));
}

// Serves both sides of the audio stream, so the AAC output and PCM input cannot differ in rate,
// channels or sample size.
bool SetAudioType(IMFMediaType* type, const GUID& subtype, const StreamSettings& settings) {
    return SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
           SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, subtype)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, kAudioBitsPerSample)) &&
           SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(settings.sampleRate))) &&
           SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(settings.channelCount)));
}

IMFMediaType* CreateMediaType() {
    IMFMediaType* type = nullptr;
    const HRESULT hr = MFCreateMediaType(&type);
    return Obtained(hr, type);
}

// A type the writer cannot use is refused by AddStream or SetInputMediaType;
// the refused input type leaves the writer unable to begin.
template <class SetOutput, class SetInput>
AddedStream AddStream(IMFSinkWriter* writer, SetOutput setOutput, SetInput setInput) {
    IMFMediaType* output = CreateMediaType();
    if (!output) return AddedStream{MF_SINK_WRITER_INVALID_STREAM_INDEX, false};
    if (!setOutput(output)) {
        output->Release();
        return AddedStream{MF_SINK_WRITER_INVALID_STREAM_INDEX, false};
    }
    // The output type goes first because SetInputMediaType needs the index the writer assigns
    // here.
    DWORD added = MF_SINK_WRITER_INVALID_STREAM_INDEX;
    const HRESULT hr = writer->AddStream(output, &added);
    output->Release();
    const DWORD index = SUCCEEDED(hr) ? added : static_cast<DWORD>(MF_SINK_WRITER_INVALID_STREAM_INDEX);
    // Described stays true: the writer saw a full type and said no. For audio, BeginStreams then
    // carries on without sound.
    if (index == MF_SINK_WRITER_INVALID_STREAM_INDEX) return AddedStream{MF_SINK_WRITER_INVALID_STREAM_INDEX, true};

    IMFMediaType* input = CreateMediaType();
    // The stream already exists in the writer at this point, so its index is returned even though
    // it has no input type.
    if (!input) return AddedStream{index, false};
    const bool described = setInput(input);
    if (described) writer->SetInputMediaType(index, input, nullptr);
    input->Release();
    return AddedStream{index, described};
}

}  // namespace

// The range test is negated so that NaN, which fails every comparison, also takes the early
// return; converting such values directly would be undefined behaviour.
int32_t TruncateToInt32(float value) {
    // Both bounds are exact in single precision; every float between them
    // truncates into range.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Going through UINT32 first keeps a negative height from sign-extending over the width. 1920x1080
// gives 0x0000078000000438.
UINT64 FrameSizeValue(int width, int height) {
    return (static_cast<UINT64>(static_cast<UINT32>(width)) << 32) | static_cast<UINT32>(height);
}

UINT64 FrameRateValue(float frameRate) {
    // Television rates are a whole rate slowed by 1000/1001, which no whole
    // number and no 100-ns grid holds; declared as the exact fraction, they
    // get a constant frame duration. The tolerance is far below the 0.1%
    // between N*1000/1001 and N, so no whole rate is taken for one.
    const double rate = static_cast<double>(frameRate);
    // From 0.5 up, whole is at least 1; below the upper limit it is at most 480, so the numerator
    // stays within 32 bits. NaN fails the test.
    if (rate >= 0.5 && rate < kLargestTelevisionRate) {
        // 29.97 * 1.001 rounds to 30, and 30000/1001 is within tolerance, so 30000 over 1001 is
        // declared. 30.0 also rounds to 30 but lies about 0.03 away, beyond the 0.006 allowed, and
        // falls through to 30 over 1.
        const double whole = std::round(rate * 1.001);
        const double television = whole * 1000.0 / 1001.0;
        if (std::fabs(rate - television) <= kTelevisionRateTolerance * television)
            return (static_cast<UINT64>(whole * 1000.0) << 32) | 1001u;
    }
    // Fractions are lost here: 12.5 is declared as 12 over 1.
    return (static_cast<UINT64>(static_cast<UINT32>(TruncateToInt32(frameRate))) << 32) | 1u;
}

// 2 seconds at 29.97 is 59.94 frames, declared as 59. A negative product wraps to a large unsigned
// value.
UINT32 KeyframeSpacing(float frameRate, int keyframeInterval) {
    const float frames = static_cast<float>(keyframeInterval) * frameRate;
    return static_cast<UINT32>(TruncateToInt32(frames));
}

bool HasAudio(const StreamSettings& settings) { return settings.sampleRate > 0 && settings.channelCount > 0; }

AddedStream AddVideoStream(IMFSinkWriter* writer, const StreamSettings& settings, const EncodedVideoType& videoType) {
    const VideoFormat format = DescribeVideo(settings);
    // The lambdas capture by reference, which holds because AddStream runs them before it returns.
    return AddStream(
        writer, [&](IMFMediaType* type) { return SetVideoOutputType(type, settings, videoType, format); },
        [&](IMFMediaType* type) { return SetVideoInputType(type, format); });
}

AddedStream AddAudioStream(IMFSinkWriter* writer, const StreamSettings& settings) {
    return AddStream(
        writer,
        [&](IMFMediaType* type) {
            // Only the AAC side carries a byte rate; the PCM type below leaves it out.
            return SetAudioType(type, MFAudioFormat_AAC, settings) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kAacBytesPerSecond));
        },
        [&](IMFMediaType* type) { return SetAudioType(type, MFAudioFormat_PCM, settings); });
}

}  // namespace hx
