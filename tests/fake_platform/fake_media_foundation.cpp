// The fake media framework: its free functions and objects.
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_media_objects.h"
#include "fake_state.h"

namespace fake::detail {

namespace {
std::string Given(const void* p) { return p ? "set" : "null"; }

// A snapshot, so later changes to the media type do not reach the record. A null or foreign type
// gives an empty list, just like a type without attributes.
std::vector<Attribute> AttributesOf(IMFMediaType* type) {
    auto* fake = dynamic_cast<FakeMediaType*>(type);
    return fake ? fake->Snapshot() : std::vector<Attribute>{};
}
}  // namespace

// Keeps the first count it is given and ignores later ones; 0 stands for none yet.
void FakeAttributeStore::OnUnknownStored(ULONG count) {
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.storeAddRefResult == 0) s.storeAddRefResult = count;
}

// Filled with 0xCD and not with zeros, so that bytes nobody wrote stand out when the contents are
// compared.
FakeBuffer::FakeBuffer(DWORD capacity) : FakeObject("mediaBuffer", IID_IMFMediaBuffer), bytes_(capacity, 0xCD) {}

HRESULT FakeBuffer::Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) {
    const Outcome outcome = Call("Lock(max=" + Given(pcbMaxLength) + ",current=" + Given(pcbCurrentLength) + ")");
    if (!ppbBuffer) return E_POINTER;
    *ppbBuffer = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    // Locks are counted, so a buffer locked twice needs two calls of Unlock. A refused Lock
    // returns before this and must not be matched by an Unlock.
    ++locks_;
    *ppbBuffer = bytes_.data();
    // Both lengths are optional, and the log line above shows which of them the caller asked for.
    if (pcbMaxLength) *pcbMaxLength = Capacity();
    if (pcbCurrentLength) *pcbCurrentLength = length_;
    return S_OK;
}

HRESULT FakeBuffer::Unlock() {
    if (Plain(Call("Unlock()")) != S_OK) return E_FAIL;
    // An Unlock without a Lock is an error, and the count does not drop below 0.
    if (locks_ == 0) return E_UNEXPECTED;
    --locks_;
    return S_OK;
}

HRESULT FakeBuffer::GetCurrentLength(DWORD* pcbCurrentLength) {
    if (Plain(Call("GetCurrentLength()")) != S_OK) return E_FAIL;
    if (!pcbCurrentLength) return E_POINTER;
    *pcbCurrentLength = length_;
    return S_OK;
}

HRESULT FakeBuffer::SetCurrentLength(DWORD cbCurrentLength) {
    if (Plain(Call("SetCurrentLength(" + std::to_string(cbCurrentLength) + ")")) != S_OK) return E_FAIL;
    // The full capacity is still allowed. A refused length leaves the old one standing, and the
    // bytes are not touched either way.
    if (cbCurrentLength > Capacity()) return E_INVALIDARG;
    length_ = cbCurrentLength;
    return S_OK;
}

HRESULT FakeBuffer::GetMaxLength(DWORD* pcbMaxLength) {
    if (Plain(Call("GetMaxLength()")) != S_OK) return E_FAIL;
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = Capacity();
    return S_OK;
}

// Gives back the references AddBuffer took, one for each entry.
FakeSample::~FakeSample() {
    for (IMFMediaBuffer* b : buffers_) b->Release();
}

HRESULT FakeSample::GetSampleTime(LONGLONG* phnsSampleTime) {
    if (Plain(Call("GetSampleTime()")) != S_OK) return E_FAIL;
    if (!phnsSampleTime) return E_POINTER;
    // A sample without a time is told apart from one at time 0, which is a proper time for the
    // first frame.
    if (!hasTime_) return MF_E_NOT_INITIALIZED;
    *phnsSampleTime = time_;
    return S_OK;
}

HRESULT FakeSample::SetSampleTime(LONGLONG hnsSampleTime) {
    if (Plain(Call("SetSampleTime(" + std::to_string(hnsSampleTime) + ")")) != S_OK) return E_FAIL;
    hasTime_ = true;
    time_ = hnsSampleTime;
    return S_OK;
}

HRESULT FakeSample::GetBufferCount(DWORD* pdwBufferCount) {
    if (Plain(Call("GetBufferCount()")) != S_OK) return E_FAIL;
    if (!pdwBufferCount) return E_POINTER;
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
}

HRESULT FakeSample::GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) {
    if (Plain(Call("GetBufferByIndex(" + std::to_string(dwIndex) + ")")) != S_OK) return E_FAIL;
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    // Covers a sample without buffers too, as every index is then too high.
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    Internal quiet;
    // This reference is the caller's; the sample keeps its own.
    buffers_[dwIndex]->AddRef();
    *ppBuffer = buffers_[dwIndex];
    return S_OK;
}

HRESULT FakeSample::AddBuffer(IMFMediaBuffer* pBuffer) {
    if (Plain(Call("AddBuffer(" + Given(pBuffer) + ")")) != S_OK) return E_FAIL;
    if (!pBuffer) return E_POINTER;
    // The sample holds its own reference, so the caller may release the buffer right after. A
    // buffer added twice is held twice and released twice.
    pBuffer->AddRef();
    buffers_.push_back(pBuffer);
    return S_OK;
}

// Reads the fields directly and not through the interface, so recording a sample adds no calls of
// GetSampleTime or GetBufferCount to the log.
SampleRecord FakeSample::Describe() const {
    SampleRecord record;
    record.hasTime = hasTime_;
    record.time = time_;
    record.bufferCount = static_cast<DWORD>(buffers_.size());
    // Only the first buffer's bytes go into the record; bufferCount shows whether there were more.
    if (!buffers_.empty()) {
        if (auto* buffer = dynamic_cast<FakeBuffer*>(buffers_.front())) {
            record.maxLength = buffer->Capacity();
            record.bytes = buffer->Contents();
        }
    }
    return record;
}

// Takes over the reference the caller got with the callback, so there is no AddRef here;
// DropCallback releases it.
FakeWriter::FakeWriter(IMFSinkWriterCallback* callback)
    : FakeObject("sinkWriter", IID_IMFSinkWriter), callback_(callback) {}

FakeWriter::~FakeWriter() {
    // Done before the mutex is locked: the release may run the callback's own code, and a
    // std::mutex must not be locked again by the thread that holds it.
    DropCallback();
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.writers.begin(); it != s.writers.end(); ++it)
        if (*it == this) {
            // The shared list holds plain pointers, so the writer has to take itself out or a
            // dangling one would remain. The loop ends here because erase makes the iterator
            // invalid.
            s.writers.erase(it);
            break;
        }
}

void FakeWriter::DropCallback() {
    // The exchange hands the pointer to one caller only. A second call, from the destructor or
    // another thread, finds null, so the callback is released once.
    if (IMFSinkWriterCallback* callback = callback_.exchange(nullptr)) callback->Release();
}

HRESULT FakeWriter::AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) {
    if (Plain(Call("AddStream(" + Given(pTargetMediaType) + ")")) != S_OK) return E_FAIL;
    if (!pTargetMediaType || !pdwStreamIndex) return E_POINTER;
    State& s = Shared();
    // Held over both reading the size and adding the stream, so the index handed out is that of
    // the entry added: 0 for the first stream, 1 for the second.
    std::lock_guard<std::mutex> lock(s.mutex);
    StreamRecord stream;
    stream.outputType = AttributesOf(pTargetMediaType);
    *pdwStreamIndex = static_cast<DWORD>(s.writerRecord.streams.size());
    s.writerRecord.streams.push_back(stream);
    return S_OK;
}

HRESULT FakeWriter::SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                      IMFAttributes* pEncodingParameters) {
    if (Plain(Call("SetInputMediaType(" + std::to_string(dwStreamIndex) + "," + Given(pInputMediaType) + "," +
                   Given(pEncodingParameters) + ")")) != S_OK)
        return E_FAIL;
    if (!pInputMediaType) return E_POINTER;
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The index must come from an earlier AddStream.
    if (dwStreamIndex >= s.writerRecord.streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    // A second call for the same stream replaces the type recorded first.
    s.writerRecord.streams[dwStreamIndex].inputType = AttributesOf(pInputMediaType);
    return S_OK;
}

HRESULT FakeWriter::BeginWriting() {
    if (Plain(Call("BeginWriting()")) != S_OK) return E_FAIL;
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted and not refused, so a test can see whether writing was begun once, twice or not at
    // all.
    ++s.writerRecord.beginWritingCalls;
    return S_OK;
}

HRESULT FakeWriter::WriteSample(DWORD dwStreamIndex, IMFSample* pSample) {
    if (Plain(Call("WriteSample(" + std::to_string(dwStreamIndex) + ")")) != S_OK) return E_FAIL;
    // Null and a sample that is not the fake's own both end as null here and get the same error.
    auto* sample = dynamic_cast<FakeSample*>(pSample);
    if (!sample) return E_POINTER;
    // The record takes the contents as they are now, so the caller may reuse or release the sample
    // afterwards.
    SampleRecord record = sample->Describe();
    record.stream = dwStreamIndex;
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A sample for an unknown stream is refused but still recorded, with accepted false, so the
    // attempt can be seen.
    record.accepted = dwStreamIndex < s.writerRecord.streams.size();
    s.writerRecord.samples.push_back(record);
    return record.accepted ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT FakeWriter::Finalize() {
    if (Plain(Call("Finalize()")) != S_OK) return E_FAIL;
    State& s = Shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.writerRecord.finalizeCalls;
    // Finalize returns without calling the callback: success here means only that finalizing has
    // begun, as with an asynchronous sink writer.
    finalizing_ = true;
    return S_OK;
}

}  // namespace fake::detail

using namespace fake::detail;

HRESULT MFStartup(ULONG Version, DWORD dwFlags) {
    const Outcome outcome = Enter("MFStartup(" + Hex(Version) + "," + std::to_string(dwFlags) + ")");
    int delay = 0;
    {
        // The delay is read under the lock and slept outside it, so other threads can use the
        // shared state while this one waits.
        State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        delay = s.startupDelayMs;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // An injected fault is reported only after the delay, so slow failures can be played as well
    // as slow successes.
    return Plain(outcome);
}

HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                                UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                                const MFT_REGISTER_TYPE_INFO* pOutputTypes) {
    // Registers nothing. The type lists are logged by count and as set or null, not by content.
    return Plain(Enter("MFTRegisterLocalByCLSID(" + fake::NameOf(clisdMFT) + "," + fake::NameOf(guidCategory) +
                       ",\"" + Narrow(pszName) + "\"," + std::to_string(Flags) + "," + std::to_string(cInputTypes) +
                       "," + Given(pInputTypes) + "," + std::to_string(cOutputTypes) + "," + Given(pOutputTypes) +
                       ")"));
}

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
    const Outcome outcome = Enter("MFCreateAttributes(" + std::to_string(cInitialSize) + ")");
    // The lambda puts off making the object, so that HandBack can decide from the outcome and the
    // out pointer.
    return HandBack<FakeAttributeStore>(outcome, ppMFAttributes, [] { return new FakeAttributeStore; });
}

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    const Outcome outcome = Enter("MFCreateMediaType()");
    return HandBack<FakeMediaType>(outcome, ppMFType, [] { return new FakeMediaType; });
}

// Written out without HandBack but in the usual order: null out pointer, clearing, fault, then the
// new object.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    const Outcome outcome = Enter("MFCreateMemoryBuffer(" + std::to_string(cbMaxLength) + ")");
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *ppBuffer = new FakeBuffer(cbMaxLength);
    return S_OK;
}

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    const Outcome outcome = Enter("MFCreateSample()");
    return HandBack<FakeSample>(outcome, ppIMFSample, [] { return new FakeSample; });
}

// Does the real copy, as callers need the pixels in the destination.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines) {
    if (Plain(Enter("MFCopyImage(" + std::to_string(lDestStride) + "," + std::to_string(lSrcStride) + "," +
                    std::to_string(dwWidthInBytes) + "," + std::to_string(dwLines) + ")")) != S_OK)
        return E_FAIL;
    if (!pDest || !pSrc) return E_POINTER;
    for (DWORD line = 0; line < dwLines; ++line) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(line);
        // Copies the width only; padding between width and stride stays as it was in the
        // destination.
        std::memcpy(pDest + row * lDestStride, pSrc + row * lSrcStride, dwWidthInBytes);
    }
    return S_OK;
}

HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                  IMFSinkWriter** ppSinkWriter) {
    const Outcome outcome = Enter("MFCreateSinkWriterFromURL(" + Narrow(pwszOutputURL) + "," + Given(pByteStream) +
                                  "," + Given(pAttributes) + ")");
    if (!ppSinkWriter) return E_POINTER;
    *ppSinkWriter = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);

    State& s = Shared();
    bool ignores = false;
    {
        // The setting is copied out and the lock let go, as looking up the callback and making the
        // writer run outside it.
        std::lock_guard<std::mutex> lock(s.mutex);
        ignores = s.writerIgnoresCallback;
    }
    IMFSinkWriterCallback* callback = nullptr;
    // Without attributes this is null and the writer simply gets no callback.
    auto* store = dynamic_cast<FakeAttributeStore*>(pAttributes);
    // With ignores set the writer is still made and the call succeeds, but hadByteStream and path
    // are recorded with holdsCallback false.
    if (store && !ignores)
        store->QueryStored(MF_SINK_WRITER_ASYNC_CALLBACK, IID_IMFSinkWriterCallback,
                           reinterpret_cast<void**>(&callback));

    auto* writer = new FakeWriter(callback);
    std::lock_guard<std::mutex> lock(s.mutex);
    // A plain pointer without a reference; the writer's destructor removes it.
    s.writers.push_back(writer);
    s.hasWriter = true;
    // The record describes the latest writer: making a new one drops the streams, samples and
    // counts gathered before.
    s.writerRecord = fake::WriterRecord{};
    // A null path is recorded as an empty one, since a string cannot be assigned from a null
    // pointer.
    s.writerRecord.path = pwszOutputURL ? pwszOutputURL : L"";
    s.writerRecord.hadByteStream = pByteStream != nullptr;
    s.writerRecord.holdsCallback = callback != nullptr;
    *ppSinkWriter = writer;
    return S_OK;
}
