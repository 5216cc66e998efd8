// The one reference-count template behind every stand-in object, and a small
// owning pointer for the stand-in's own use.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "com.h"

namespace hx {

// Implements IUnknown over one interface chain. The count starts at 0; the
// creator hands the object out with Hand(), which takes the first reference,
// and the last Release deletes it. Answers() lists the identifiers of the
// interface chain besides IID_IUnknown.
template <class Interface>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || Answers(riid)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    virtual bool Answers(REFIID riid) const = 0;

private:
    std::atomic<ULONG> refs_{0};
};

// Stores a new reference to obj in *out. Returns E_OUTOFMEMORY for a null
// obj (a failed nothrow new), E_POINTER for a null out.
template <class Object, class Interface>
HRESULT Hand(Object* obj, Interface** out) {
    if (!out) {
        if (obj) {
            obj->AddRef();
            obj->Release();
        }
        return E_POINTER;
    }
    *out = nullptr;
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    *out = obj;
    return S_OK;
}

// Owns one reference.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* p) : p_(p) {}  // adopts a reference
    ComRef(const ComRef& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComRef& operator=(ComRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComRef() {
        if (p_) p_->Release();
    }
    static ComRef Retain(T* p) {
        if (p) p->AddRef();
        return ComRef(p);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** Put() {
        *this = ComRef();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

}  // namespace hx
