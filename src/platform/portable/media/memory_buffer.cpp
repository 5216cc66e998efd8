#include <atomic>

#include "buffer_pool.h"
#include "com_object.h"
#include "media_foundation.h"

namespace hx::media {
namespace {

class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
public:
    explicit MemoryBuffer(BufferPool::Block block, DWORD max) : block_(block), max_(max) {}

    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (!ppbBuffer) return E_POINTER;
        locks_.fetch_add(1, std::memory_order_relaxed);
        *ppbBuffer = block_.data;
        if (pcbMaxLength) *pcbMaxLength = max_;
        if (pcbCurrentLength) *pcbCurrentLength = current_.load(std::memory_order_acquire);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        int n = locks_.load(std::memory_order_relaxed);
        do {
            if (n <= 0) return E_UNEXPECTED;
        } while (!locks_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (!pcbCurrentLength) return E_POINTER;
        *pcbCurrentLength = current_.load(std::memory_order_acquire);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
        if (cbCurrentLength > max_) return E_INVALIDARG;
        current_.store(cbCurrentLength, std::memory_order_release);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = max_;
        return S_OK;
    }

protected:
    ~MemoryBuffer() override { BufferPool::Instance().Return(block_); }
    bool Answers(REFIID riid) const override { return riid == IID_IMFMediaBuffer; }

private:
    BufferPool::Block block_;
    DWORD max_;
    std::atomic<DWORD> current_{0};
    std::atomic<int> locks_{0};
};

}  // namespace
}  // namespace hx::media

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    using hx::media::BufferPool;
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    BufferPool::Block block = BufferPool::Instance().Acquire(cbMaxLength);
    if (!block.data) return E_OUTOFMEMORY;
    auto* buffer = new (std::nothrow) hx::media::MemoryBuffer(block, cbMaxLength);
    if (!buffer) {
        BufferPool::Instance().Return(block);
        return E_OUTOFMEMORY;
    }
    return hx::Hand(buffer, ppBuffer);
}
