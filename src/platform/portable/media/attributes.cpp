/*
 * Implements a mutex-guarded list of typed values, at most one per GUID key. A setter locks, lets
 * Reset find or append the entry and stamp its kind, then fills in the field that belongs to that
 * kind. A getter locks, finds the entry and reads that field only if the kind matches, telling an
 * absent key from one of another type by its error. Object references leave the lock before they
 * are released or queried.
 */
#include "attribute_store.h"

namespace hx::media {

const AttributeStore::Entry* AttributeStore::Find(REFGUID key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

// Takes over an existing entry whatever its kind, so setting a key again replaces its value and
// type instead of adding a second entry.
AttributeStore::Entry& AttributeStore::Reset(REFGUID key, Kind kind, ComRef<IUnknown>* previous) {
    Entry* found = nullptr;
    for (Entry& e : entries_) {
        if (e.key == key) {
            found = &e;
            break;
        }
    }
    if (!found) {
        entries_.push_back(Entry{key, kind, 0, GUID{}, ComRef<IUnknown>()});
        found = &entries_.back();
    }
    // Only the kind changes here: after SetUINT32 with 5 and then SetGUID on one key, number is
    // still 5, but GetUINT32 returns MF_E_INVALIDTYPE.
    found->kind = kind;
    *previous = std::move(found->unknown);
    return *found;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) const {
    if (!value) return E_POINTER;
    // Held through the read as well as the search, since a setter on another thread may make the
    // vector move its entries.
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(key);
    if (!e) return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::UInt32) return MF_E_INVALIDTYPE;
    *value = static_cast<UINT32>(e->number);
    return S_OK;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) const {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(key);
    if (!e) return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::UInt64) return MF_E_INVALIDTYPE;
    *value = e->number;
    return S_OK;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) const {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(key);
    if (!e) return MF_E_ATTRIBUTENOTFOUND;
    if (e->kind != Kind::Guid) return MF_E_INVALIDTYPE;
    *value = e->guid;
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, void** ppv) const {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Declared outside the inner block so that the reference outlives the lock and the object
    // survives until QueryInterface returns.
    ComRef<IUnknown> object;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != Kind::Unknown) return MF_E_INVALIDTYPE;
        object = e->unknown;
    }
    // Outside the lock: the object's QueryInterface is foreign code.
    return object->QueryInterface(riid, ppv);
}

// In each setter the object an entry held before is declared ahead of the
// lock, so it is released after the lock is.
HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    ComRef<IUnknown> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    Reset(key, Kind::UInt32, &previous).number = value;
    return S_OK;
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    ComRef<IUnknown> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    Reset(key, Kind::UInt64, &previous).number = value;
    return S_OK;
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    ComRef<IUnknown> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    Reset(key, Kind::Guid, &previous).guid = value;
    return S_OK;
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    if (!value) return E_POINTER;
    ComRef<IUnknown> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    // The old reference stays in previous until the function ends, so storing the same object
    // again cannot drop its last reference in between.
    Reset(key, Kind::Unknown, &previous).unknown = ComRef<IUnknown>::Retain(value);
    return S_OK;
}

namespace {

// Storage and locking come from WithAttributes; this class adds only the interface it answers to.
class Attributes final : public WithAttributes<IMFAttributes> {
protected:
    bool Answers(REFIID riid) const override { return riid == IID_IMFAttributes; }
};

}  // namespace

}  // namespace hx::media

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    return hx::Hand(new (std::nothrow) hx::media::Attributes(), ppMFAttributes);
}
