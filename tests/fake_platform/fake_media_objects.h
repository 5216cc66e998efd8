// The fake media framework's objects.
#pragma once

#include <vector>

#include "fake_objects.h"

namespace fake::detail {

class FakeAttributeStore final : public FakeAttributes<IMFAttributes> {
public:
    FakeAttributeStore() : FakeAttributes("attributes", IID_IMFAttributes) {}

protected:
    void OnUnknownStored(ULONG count) override;
};

class FakeMediaType final : public FakeAttributes<IMFMediaType> {
public:
    FakeMediaType() : FakeAttributes("mediaType", IID_IMFMediaType) {}
};

class FakeBuffer final : public FakeObject<IMFMediaBuffer> {
public:
    explicit FakeBuffer(DWORD capacity);
    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override;
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override;

    std::vector<uint8_t> Contents() const { return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + length_); }
    DWORD Capacity() const { return static_cast<DWORD>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    DWORD length_ = 0;
    int locks_ = 0;
};

class FakeSample final : public FakeAttributes<IMFSample> {
public:
    FakeSample() : FakeAttributes("sample", IID_IMFSample) {}
    ~FakeSample() override;
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override;
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override;
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override;
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override;
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override;

    SampleRecord Describe() const;

private:
    std::vector<IMFMediaBuffer*> buffers_;
    bool hasTime_ = false;
    LONGLONG time_ = 0;
};

class FakeWriter final : public FakeObject<IMFSinkWriter> {
public:
    FakeWriter(IMFSinkWriterCallback* callback);
    ~FakeWriter() override;
    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType, DWORD* pdwStreamIndex) override;
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                IMFAttributes* pEncodingParameters) override;
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override;
    HRESULT STDMETHODCALLTYPE Finalize() override;

    IMFSinkWriterCallback* Callback() const { return callback_; }
    bool Finalizing() const { return finalizing_; }
    // What the platform does once OnFinalize has returned.
    void DropCallback();

private:
    std::atomic<IMFSinkWriterCallback*> callback_;
    std::atomic<bool> finalizing_{false};
};

}  // namespace fake::detail
