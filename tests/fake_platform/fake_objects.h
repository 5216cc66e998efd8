// The fake's own machinery: the shared state behind fake_platform.h and the
// base of every fake object.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace fake::detail {

enum class Outcome { Proceed, Fail, NoObject };

// Logs and counts one operation and says whether it is to fail.
Outcome Enter(const std::string& entry);
// E_FAIL for an injected fault, S_OK otherwise; for calls without objects.
inline HRESULT Plain(Outcome outcome) { return outcome == Outcome::Proceed ? S_OK : E_FAIL; }
// For calls that hand back an object: the result of a faulty call.
inline HRESULT Refused(Outcome outcome) { return outcome == Outcome::Fail ? E_FAIL : S_OK; }

void LogRelease(const std::string& kind, ULONG left);
void Born(const std::string& kind);
void Died(const std::string& kind);

// Inside the fake, objects take and drop references on each other without
// showing in the log.
struct Internal {
    Internal();
    ~Internal();
    static bool Active();
};

std::string Narrow(const wchar_t* text);
std::string Hex(uint32_t value);

template <class I>
class FakeObject : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == iid_) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!Internal::Active()) LogRelease(kind_, left);
        if (left == 0) {
            Internal quiet;
            delete this;
        }
        return left;
    }
    ULONG Refs() const { return refs_; }
    const std::string& Kind() const { return kind_; }

protected:
    // Starts with the creator's reference.
    FakeObject(std::string kind, const IID& iid) : kind_(std::move(kind)), iid_(iid) { Born(kind_); }
    virtual ~FakeObject() { Died(kind_); }
    Outcome Call(const std::string& method) { return Enter(kind_ + "." + method); }

private:
    std::string kind_;
    IID iid_;
    std::atomic<ULONG> refs_{1};
};

// Hands a new object back through out, or nothing after an injected fault.
template <class Object, class Interface>
HRESULT HandBack(Outcome outcome, Interface** out, Object* (*make)()) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outcome != Outcome::Proceed) return Refused(outcome);
    *out = make();
    return S_OK;
}

// The attribute store, shared by stores, media types and samples.
template <class I>
class FakeAttributes : public FakeObject<I> {
public:
    FakeAttributes(std::string kind, const IID& iid) : FakeObject<I>(std::move(kind), iid) {}
    ~FakeAttributes() override {
        for (Entry& e : entries_)
            if (e.unknown) e.unknown->Release();
    }

    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
        if (Plain(this->Call("GetUINT32(" + NameOf(key) + ")")) != S_OK) return E_FAIL;
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != Kind32 || !value) return MF_E_INVALIDTYPE;
        *value = static_cast<UINT32>(e->number);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
        if (Plain(this->Call("GetUINT64(" + NameOf(key) + ")")) != S_OK) return E_FAIL;
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != Kind64 || !value) return MF_E_INVALIDTYPE;
        *value = e->number;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
        if (Plain(this->Call("GetGUID(" + NameOf(key) + ")")) != S_OK) return E_FAIL;
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != KindGuid || !value) return MF_E_INVALIDTYPE;
        *value = e->guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
        if (Plain(this->Call("GetUnknown(" + NameOf(key) + ")")) != S_OK) return E_FAIL;
        return QueryStored(key, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
        if (Plain(this->Call("SetUINT32(" + NameOf(key) + "," + std::to_string(value) + ")")) != S_OK) return E_FAIL;
        Add(Entry{key, Kind32, value, GUID{}, nullptr});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
        if (Plain(this->Call("SetUINT64(" + NameOf(key) + "," + std::to_string(value) + ")")) != S_OK) return E_FAIL;
        Add(Entry{key, Kind64, value, GUID{}, nullptr});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
        if (Plain(this->Call("SetGUID(" + NameOf(key) + "," + NameOf(value) + ")")) != S_OK) return E_FAIL;
        Add(Entry{key, KindGuid, 0, value, nullptr});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* unknown) override {
        if (Plain(this->Call("SetUnknown(" + NameOf(key) + ")")) != S_OK) return E_FAIL;
        if (!unknown) return E_POINTER;
        const ULONG count = unknown->AddRef();
        OnUnknownStored(count);
        Add(Entry{key, KindUnknown, 0, GUID{}, unknown});
        return S_OK;
    }

    // The attributes in the order they were set, without logging.
    std::vector<Attribute> Snapshot() const {
        std::vector<Attribute> out;
        for (const Entry& e : entries_) out.push_back(Attribute{NameOf(e.key), Describe(e)});
        return out;
    }
    HRESULT QueryStored(REFGUID key, REFIID riid, LPVOID* ppv) const {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != KindUnknown) return MF_E_INVALIDTYPE;
        return e->unknown->QueryInterface(riid, ppv);
    }

protected:
    virtual void OnUnknownStored(ULONG) {}

private:
    enum EntryKind { Kind32, Kind64, KindGuid, KindUnknown };
    struct Entry {
        GUID key;
        EntryKind kind;
        UINT64 number;
        GUID guid;
        IUnknown* unknown;
    };
    static std::string Describe(const Entry& e) {
        switch (e.kind) {
            case Kind32: return U32(static_cast<uint32_t>(e.number));
            case Kind64: return U64(e.number);
            case KindGuid: return NameOf(e.guid);
            case KindUnknown: break;
        }
        return "unknown";
    }
    const Entry* Find(REFGUID key) const {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->key == key) return &*it;
        return nullptr;
    }
    void Add(const Entry& e) { entries_.push_back(e); }

    std::vector<Entry> entries_;
};

}  // namespace fake::detail
