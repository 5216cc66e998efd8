/*
 * Keeps typed values under GUID keys in one vector guarded by one mutex. Each setter goes through
 * Set, which has Reset find or add the entry and then writes the value into it; each getter looks
 * the entry up with Find and refuses it unless its kind is the one asked for. Objects are released
 * and queried outside the lock, because that can run code of their own which may come back to this
 * store.
 */
#include "attribute_store.h"

#include <new>

namespace hx::media {

// Reset adds a key only after finding it absent, so the first match is the only one.
const AttributeStore::Entry* AttributeStore::Find(REFGUID key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

AttributeStore::Entry* AttributeStore::Reset(REFGUID key, Kind kind, ComRef<IUnknown>* previous) {
    Entry* found = nullptr;
    for (Entry& e : entries_) {
        if (e.key == key) {
            found = &e;
            break;
        }
    }
    if (!found) {
        try {
            // Added before anything else changes, so running out of memory leaves the store as it
            // was. Growth may move the entries, so pointers to them hold only under the lock.
            entries_.push_back(Entry{key, kind, 0, GUID{}, ComRef<IUnknown>()});
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        found = &entries_.back();
    }
    // The fields of an earlier kind are left as they were; kind alone decides which one may be
    // read.
    found->kind = kind;
    *previous = std::move(found->unknown);
    return found;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) const {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(key);
    if (!e) return MF_E_ATTRIBUTENOTFOUND;
    // Nothing is converted: a key set with SetUINT64 is refused here even if its number would fit.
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
    ComRef<IUnknown> object;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Entry* e = Find(key);
        if (!e) return MF_E_ATTRIBUTENOTFOUND;
        if (e->kind != Kind::Unknown) return MF_E_INVALIDTYPE;
        // A reference of its own keeps the object alive if another thread replaces the entry once
        // the lock is gone.
        object = e->unknown;
    }
    // Outside the lock: the object's QueryInterface is foreign code.
    return object->QueryInterface(riid, ppv);
}

// The object an entry held before is declared ahead of the lock, so it is
// released after the lock is.
template <class Assign>
HRESULT AttributeStore::Set(REFGUID key, Kind kind, Assign assign) {
    ComRef<IUnknown> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = Reset(key, kind, &previous);
    if (!entry) return E_OUTOFMEMORY;
    assign(*entry);
    return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    return Set(key, Kind::UInt32, [&](Entry& e) { e.number = value; });
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    return Set(key, Kind::UInt64, [&](Entry& e) { e.number = value; });
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    return Set(key, Kind::Guid, [&](Entry& e) { e.guid = value; });
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    // With null refused, an Unknown entry always has an object for GetUnknown to call.
    if (!value) return E_POINTER;
    // The reference is taken only once the entry exists: a store without
    // room for it never touches the object's count.
    return Set(key, Kind::Unknown, [&](Entry& e) { e.unknown = ComRef<IUnknown>::Retain(value); });
}

namespace {

class Attributes final : public WithAttributes<IMFAttributes> {
protected:
    bool Answers(REFIID riid) const override { return riid == IID_IMFAttributes; }
};

}  // namespace

}  // namespace hx::media

// The size hint goes unused; the vector grows as keys are set.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    return hx::Hand(new (std::nothrow) hx::media::Attributes(), ppMFAttributes);
}
