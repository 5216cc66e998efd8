// The key/value store behind every attribute-bearing object of the media
// framework (attribute stores, media types, samples), and the mix-in that
// answers the attribute methods of an interface from it.
#pragma once

#include <mutex>
#include <vector>

#include "com_object.h"
#include "media_foundation.h"

namespace hx::media {

// Thread-safe: a sample's attributes may be read on the writer's worker while
// the host still holds the sample.
class AttributeStore {
public:
    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetUINT32(REFGUID key, UINT32* value) const;
    HRESULT GetUINT64(REFGUID key, UINT64* value) const;
    HRESULT GetGUID(REFGUID key, GUID* value) const;
    HRESULT GetUnknown(REFGUID key, REFIID riid, void** ppv) const;
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);

private:
    enum class Kind { UInt32, UInt64, Guid, Unknown };
    struct Entry {
        GUID key;
        Kind kind;
        UINT64 number;
        GUID guid;
        ComRef<IUnknown> unknown;
    };
    // Called with the lock held; null when the key is absent.
    const Entry* Find(REFGUID key) const;
    // Called with the lock held: the entry for key, of the given kind, its
    // object (if any) moved into *previous so the caller releases it after
    // the lock, since its Release may run foreign code. Null, with nothing
    // changed, when there is no memory for a new entry.
    Entry* Reset(REFGUID key, Kind kind, ComRef<IUnknown>* previous);
    // Makes key an entry of the given kind and has assign write its value;
    // E_OUTOFMEMORY, with nothing changed or assigned, when it cannot.
    template <class Assign>
    HRESULT Set(REFGUID key, Kind kind, Assign assign);

    mutable std::mutex mutex_;
    // Few keys per object: a vector searched in order beats a map.
    std::vector<Entry> entries_;
};

// Implements the attribute methods of Interface (IMFAttributes or one derived
// from it) over an AttributeStore.
template <class Interface>
class WithAttributes : public ComObject<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override { return store_.GetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override { return store_.GetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return store_.GetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override {
        return store_.GetUnknown(key, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override { return store_.SetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override { return store_.SetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override { return store_.SetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override {
        return store_.SetUnknown(key, value);
    }

private:
    AttributeStore store_;
};

}  // namespace hx::media
