/*
 * Implements a media buffer on memory taken from a pool, with a capacity fixed at creation and a
 * current length the user sets. Lock hands out the same pointer each time and only counts; it
 * keeps no other thread out. The length and the count are atomic, so they can be used from several
 * threads without a mutex.
 */
#include <atomic>
#include <new>
#include <utility>

#include "buffer_pool.h"
#include "com_object.h"
#include "media_foundation.h"

namespace hx::media {
namespace {

class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
public:
    MemoryBuffer(PooledBuffer memory, DWORD max) : memory_(std::move(memory)), max_(max) {}

    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (!ppbBuffer) return E_POINTER;
        locks_.fetch_add(1, std::memory_order_relaxed);
        *ppbBuffer = memory_.data();
        if (pcbMaxLength) *pcbMaxLength = max_;
        if (pcbCurrentLength) *pcbCurrentLength = current_.load(std::memory_order_acquire);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        int n = locks_.load(std::memory_order_relaxed);
        do {
            // A plain decrement could take the count below zero. Here an Unlock without a Lock
            // fails and changes nothing; when another thread gets in first, the exchange reloads n
            // and the test runs again.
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
        // Pairs with the acquiring loads in Lock and GetCurrentLength: a thread that reads this
        // length also sees the bytes written before it was set.
        current_.store(cbCurrentLength, std::memory_order_release);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = max_;
        return S_OK;
    }

protected:
    ~MemoryBuffer() override = default;
    bool Answers(REFIID riid) const override { return riid == IID_IMFMediaBuffer; }

private:
    PooledBuffer memory_;
    DWORD max_;
    // Stays 0 until SetCurrentLength is called; writing through the locked pointer does not move
    // it.
    std::atomic<DWORD> current_{0};
    std::atomic<int> locks_{0};
};

}  // namespace
}  // namespace hx::media

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    hx::PooledBuffer memory = hx::PooledBuffer::Acquire(cbMaxLength);
    if (!memory) return E_OUTOFMEMORY;
    return hx::Hand(new (std::nothrow) hx::media::MemoryBuffer(std::move(memory), cbMaxLength), ppBuffer);
}
