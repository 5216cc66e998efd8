#include "fake_platform.h"

#include <cstdio>

#include "fake_media_objects.h"
#include "fake_imaging_objects.h"
#include "fake_state.h"

namespace fake {

namespace detail {

State& Shared() {
    static State* state = new State;  // outlives every object the tests leave behind
    return *state;
}

namespace {
thread_local int internalDepth = 0;

Outcome ToOutcome(Fault fault) { return fault == Fault::Fails ? Outcome::Fail : Outcome::NoObject; }
}  // namespace

Internal::Internal() { ++internalDepth; }
Internal::~Internal() { --internalDepth; }
bool Internal::Active() { return internalDepth > 0; }

Outcome Enter(const std::string& entry) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back(entry);
    s.processLog.push_back(entry);
    ++s.operations;
    Outcome outcome = Outcome::Proceed;
    if (s.operations == s.failAt) outcome = ToOutcome(s.failAtFault);
    for (CallFault& f : s.callFaults) {
        if (entry.compare(0, f.prefix.size(), f.prefix) != 0) continue;
        if (++f.seen == f.occurrence) outcome = ToOutcome(f.fault);
    }
    return outcome;
}

void LogRelease(const std::string& kind, ULONG left) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back(kind + ".Release()=" + std::to_string(left));
}

void Born(const std::string& kind) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.live[kind];
}

void Died(const std::string& kind) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.live[kind];
}

std::string Narrow(const wchar_t* text) {
    if (!text) return "null";
    std::string out;
    for (; *text; ++text) out += (*text < 128) ? static_cast<char>(*text) : '?';
    return out;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace detail

using detail::Shared;

std::string U32(uint32_t value) { return "u32:" + std::to_string(value); }
std::string U64(uint64_t value) { return "u64:" + std::to_string(value); }

std::string NameOf(const GUID& guid) {
#define HX_FAKE_NAME(id) \
    if (guid == id) return #id;
    HX_FAKE_NAME(MF_MT_MAJOR_TYPE)
    HX_FAKE_NAME(MF_MT_SUBTYPE)
    HX_FAKE_NAME(MF_MT_FRAME_SIZE)
    HX_FAKE_NAME(MF_MT_FRAME_RATE)
    HX_FAKE_NAME(MF_MT_AVG_BITRATE)
    HX_FAKE_NAME(MF_MT_MAX_KEYFRAME_SPACING)
    HX_FAKE_NAME(MF_MT_MPEG2_PROFILE)
    HX_FAKE_NAME(MF_MT_INTERLACE_MODE)
    HX_FAKE_NAME(MF_MT_AUDIO_BITS_PER_SAMPLE)
    HX_FAKE_NAME(MF_MT_AUDIO_SAMPLES_PER_SECOND)
    HX_FAKE_NAME(MF_MT_AUDIO_NUM_CHANNELS)
    HX_FAKE_NAME(MF_MT_AUDIO_AVG_BYTES_PER_SECOND)
    HX_FAKE_NAME(MF_SINK_WRITER_ASYNC_CALLBACK)
    HX_FAKE_NAME(MFMediaType_Video)
    HX_FAKE_NAME(MFMediaType_Audio)
    HX_FAKE_NAME(MFVideoFormat_H264)
    HX_FAKE_NAME(MFVideoFormat_HEVC)
    HX_FAKE_NAME(MFVideoFormat_RGB32)
    HX_FAKE_NAME(MFAudioFormat_AAC)
    HX_FAKE_NAME(MFAudioFormat_PCM)
    HX_FAKE_NAME(CLSID_CColorConvertDMO)
    HX_FAKE_NAME(MFT_CATEGORY_VIDEO_PROCESSOR)
    HX_FAKE_NAME(IID_IUnknown)
    HX_FAKE_NAME(IID_IMFSinkWriterCallback)
    HX_FAKE_NAME(CLSID_WICImagingFactory)
    HX_FAKE_NAME(CLSID_WICImagingFactory2)
    HX_FAKE_NAME(IID_IWICImagingFactory)
    HX_FAKE_NAME(GUID_WICPixelFormat32bppRGBA)
    HX_FAKE_NAME(GUID_WICPixelFormat32bppBGRA)
    HX_FAKE_NAME(GUID_WICPixelFormat8bppIndexed)
    HX_FAKE_NAME(GUID_ContainerFormatGif)
#undef HX_FAKE_NAME
    char text[64];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x}", guid.Data1, guid.Data2, guid.Data3);
    return text;
}

void ClearLog() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

void Reset() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.operations = 0;
    s.failAt = 0;
    s.callFaults.clear();
    s.stridePadding = 0;
    s.writerIgnoresCallback = false;
    s.startupDelayMs = 0;
    s.storeAddRefResult = 0;
    s.writerRecord = WriterRecord{};
    s.hasWriter = false;
}

std::vector<std::string> Log() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

namespace {
std::vector<std::string> Filter(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (entry.compare(0, prefix.size(), prefix) == 0) out.push_back(entry);
    return out;
}
}  // namespace

std::vector<std::string> LogOf(const std::string& prefix) { return Filter(Log(), prefix); }

std::vector<std::string> ProcessLogOf(const std::string& prefix) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return Filter(s.processLog, prefix);
}

int OperationCount() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.operations;
}

void FailOperation(int n, Fault fault) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAt = n;
    s.failAtFault = fault;
}

void FailCall(const std::string& prefix, Fault fault, int occurrence) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callFaults.push_back(detail::CallFault{prefix, fault, occurrence, 0});
}

void SetStridePadding(UINT bytes) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stridePadding = bytes;
}

void SetWriterIgnoresCallback(bool ignores) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.writerIgnoresCallback = ignores;
}

void SetStartupDelayMs(int milliseconds) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.startupDelayMs = milliseconds;
}

int LiveObjects() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    int total = 0;
    for (const auto& kind : s.live) total += kind.second;
    return total;
}

int LiveObjects(const std::string& kind) {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.live.find(kind);
    return it == s.live.end() ? 0 : it->second;
}

WriterRecord LastWriter() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.writerRecord;
}

bool HasWriter() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hasWriter;
}

IMFSinkWriterCallback* WriterCallback() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.writers.empty() ? nullptr : s.writers.back()->Callback();
}

ULONG StoreAddRefResult() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.storeAddRefResult;
}

ULONG WriterRefs() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.writers.empty() ? 0 : s.writers.back()->Refs();
}

ULONG FactoryRefs() {
    detail::State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastFactory ? s.lastFactory->Refs() : 0;
}

std::thread::id DriveFinalize(HRESULT status) {
    detail::FakeWriter* writer = nullptr;
    {
        detail::State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.writers.rbegin(); it != s.writers.rend() && !writer; ++it)
            if ((*it)->Callback() && (*it)->Finalizing()) writer = *it;
        if (!writer) return std::thread::id();
        writer->AddRef();
    }
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        writer->Callback()->OnFinalize(status);
        writer->DropCallback();
        detail::Internal quiet;
        writer->Release();
    });
    thread.join();
    return worker;
}

}  // namespace fake
