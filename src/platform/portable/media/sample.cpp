/*
 * Implements a media sample as an optional time and an ordered list of buffers, on top of the
 * attribute store. The buffers are shared by reference, not copied, and one mutex guards both time
 * and list. MFCreateSample makes a sample with neither; SetSampleTime and AddBuffer fill it in.
 */
#include <vector>

#include "attribute_store.h"

namespace hx::media {
namespace {

class Sample final : public WithAttributes<IMFSample> {
public:
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override {
        if (!phnsSampleTime) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // A separate flag, because 0 is a valid time and cannot stand for an unset one.
        if (!has_time_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *phnsSampleTime = time_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = hnsSampleTime;
        has_time_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override {
        if (!pdwBufferCount) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *pdwBufferCount = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    // The caller gets a reference of its own to release; with an index past the end it gets null.
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        if (!ppBuffer) return E_POINTER;
        *ppBuffer = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (dwIndex >= buffers_.size()) return E_INVALIDARG;
        *ppBuffer = buffers_[dwIndex].get();
        (*ppBuffer)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override {
        if (!pBuffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // Growing the list may throw, and an exception must not cross the COM interface, so it
        // becomes a result code.
        try {
            buffers_.push_back(ComRef<IMFMediaBuffer>::Retain(pBuffer));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

protected:
    // IMFSample derives from IMFAttributes, so one object answers for both.
    bool Answers(REFIID riid) const override { return riid == IID_IMFSample || riid == IID_IMFAttributes; }

private:
    std::mutex mutex_;
    LONGLONG time_ = 0;
    bool has_time_ = false;
    std::vector<ComRef<IMFMediaBuffer>> buffers_;
};

}  // namespace
}  // namespace hx::media

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    return hx::Hand(new (std::nothrow) hx::media::Sample(), ppIMFSample);
}
