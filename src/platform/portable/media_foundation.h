// The media framework of the portable platform: start-up, attribute stores,
// media types, memory buffers, samples, image copy and the sink writer, with
// the names and call shapes the recorders use.
#pragma once

#include "com.h"

// Identifiers: attribute keys, major types and subtypes, classes, interfaces.
inline constexpr GUID MF_MT_MAJOR_TYPE = HxGuid(2, 1);
inline constexpr GUID MF_MT_SUBTYPE = HxGuid(2, 2);
inline constexpr GUID MF_MT_FRAME_SIZE = HxGuid(2, 3);             // UINT64: width << 32 | height
inline constexpr GUID MF_MT_FRAME_RATE = HxGuid(2, 4);             // UINT64: numerator << 32 | denominator
inline constexpr GUID MF_MT_AVG_BITRATE = HxGuid(2, 5);            // UINT32: bits per second
inline constexpr GUID MF_MT_MAX_KEYFRAME_SPACING = HxGuid(2, 6);   // UINT32: frames
inline constexpr GUID MF_MT_MPEG2_PROFILE = HxGuid(2, 7);          // UINT32
inline constexpr GUID MF_MT_INTERLACE_MODE = HxGuid(2, 8);         // UINT32: MFVideoInterlaceMode
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = HxGuid(2, 9);  // UINT32
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = HxGuid(2, 10);
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = HxGuid(2, 11);
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = HxGuid(2, 12);
inline constexpr GUID MF_SINK_WRITER_ASYNC_CALLBACK = HxGuid(2, 13);  // IUnknown: IMFSinkWriterCallback

inline constexpr GUID MFMediaType_Video = HxGuid(2, 32);
inline constexpr GUID MFMediaType_Audio = HxGuid(2, 33);
inline constexpr GUID MFVideoFormat_H264 = HxGuid(2, 34);
inline constexpr GUID MFVideoFormat_HEVC = HxGuid(2, 35);
inline constexpr GUID MFVideoFormat_RGB32 = HxGuid(2, 36);  // rows top-down, bytes B, G, R, X
inline constexpr GUID MFAudioFormat_AAC = HxGuid(2, 37);
inline constexpr GUID MFAudioFormat_PCM = HxGuid(2, 38);    // signed 16-bit little-endian, interleaved

inline constexpr CLSID CLSID_CColorConvertDMO = HxGuid(2, 48);
inline constexpr GUID MFT_CATEGORY_VIDEO_PROCESSOR = HxGuid(2, 49);

inline constexpr IID IID_IMFAttributes = HxGuid(2, 64);
inline constexpr IID IID_IMFMediaType = HxGuid(2, 65);
inline constexpr IID IID_IMFMediaBuffer = HxGuid(2, 66);
inline constexpr IID IID_IMFSample = HxGuid(2, 67);
inline constexpr IID IID_IMFSinkWriter = HxGuid(2, 68);
inline constexpr IID IID_IMFSinkWriterCallback = HxGuid(2, 69);

enum MFVideoInterlaceMode { MFVideoInterlace_Unknown = 0, MFVideoInterlace_Progressive = 2 };
enum eAVEncH265VProfile { eAVEncH265VProfile_unknown = 0, eAVEncH265VProfile_Main_420_8 = 1 };
// The stream index that names no stream of a writer.
enum MF_SINK_WRITER_CONSTANTS { MF_SINK_WRITER_INVALID_STREAM_INDEX = 0xFFFFFFFFu };

#define MF_VERSION 0x00020070u
#define MFSTARTUP_FULL 0u
#define MFT_ENUM_FLAG_SYNCMFT 0x00000001u

// Results of the media framework.
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4L)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3L)
#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2L)
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D36E6L)
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D36E7L)
#define MF_E_BUFFERTOOSMALL ((HRESULT)0xC00D36B1L)
#define MF_E_NOT_INITIALIZED ((HRESULT)0xC00D36B6L)
#define MF_E_UNSUPPORTED_D3D_TYPE ((HRESULT)0xC00D6D76L)
#define MF_E_SINK_NO_SAMPLES_PROCESSED ((HRESULT)0xC00D4A44L)
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85L)
#define MF_E_OUT_OF_ORDER ((HRESULT)0xC00D36E5L)
#define MF_E_NO_SAMPLE_TIMESTAMP ((HRESULT)0xC00D36E9L)

struct MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
};

struct IMFByteStream;  // never passed: the writer opens its own file

struct IMFAttributes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
};

struct IMFMediaType : IMFAttributes {};

struct IMFMediaBuffer : IUnknown {
    // Either length output may be null.
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    // Fails when cbCurrentLength exceeds the capacity.
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;
};

struct IMFSample : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;  // 100-ns units
    virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
};

struct IMFSinkWriterCallback : IUnknown {
    // Runs once on a worker thread of the writer when Finalize has ended;
    // hrStatus is S_OK only when the file is complete.
    virtual HRESULT STDMETHODCALLTYPE OnFinalize(HRESULT hrStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMarker(DWORD dwStreamIndex, LPVOID pvContext) = 0;
};

struct IMFSinkWriter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                        IMFAttributes* pEncodingParameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    // Queues the sample; the caller may release it at once.
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) = 0;
    // Returns at once; OnFinalize of the callback follows on a worker thread.
    virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
};

HRESULT MFStartup(ULONG Version, DWORD dwFlags);
HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                                UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes,
                                UINT32 cOutputTypes, const MFT_REGISTER_TYPE_INFO* pOutputTypes);
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);
// Copies dwLines rows of dwWidthInBytes, advancing each pointer by its stride;
// a negative stride walks upward through memory.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);
// Creates the writer of the file at pwszOutputURL; the container follows the
// file-name extension (.mp4, .m4v, .mov).
HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                  IMFSinkWriter** ppSinkWriter);
