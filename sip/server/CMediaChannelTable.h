#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"

// A two-way registry between 32-bit ids and engine objects (the media
// layer's call channels and its waves): id to object and object to id, with
// an id counter for the objects that get their id here. Server thread only;
// it owns no object.
template <class T>
class CMediaChannelTable {
public:
    static constexpr std::uint32_t kBuckets = 8192;
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
    static constexpr int kMaxProbes = 50000;

    CMediaChannelTable() = default;
    CMediaChannelTable(const CMediaChannelTable&) = delete;
    CMediaChannelTable& operator=(const CMediaChannelTable&) = delete;

    // Reserves the next free id as the pending one; kNoId when none is free
    // after the counter wrapped. 0 and kNoId are never handed out.
    std::uint32_t NextId()
    {
        std::uint32_t n = m_counter + 1;
        if (n == 0 || n == kNoId) {
            n = 1;
            m_wrapped = true;
        }
        m_counter = n;
        if (!m_wrapped) {
            m_pending = n;
            return n;
        }
        if (m_byId.IsEmpty()) {
            m_wrapped = false;
            m_counter = 1;
            m_pending = 1;
            return 1;
        }
        for (int probe = 0; probe < kMaxProbes; ++probe) {
            if (n == 0 || n == kNoId)
                n = 1;
            if (!m_byId.Contains(n)) {
                m_counter = n;
                m_pending = n;
                return n;
            }
            ++n;
        }
        m_pending = kNoId;
        return kNoId;
    }

    // Enters the object under the pending id; kNoId when there is none or
    // the id or the object is registered already.
    std::uint32_t Register(T* object)
    {
        const std::uint32_t id = m_pending;
        m_pending = kNoId;
        if (id == kNoId || !Add(id, object))
            return kNoId;
        return id;
    }

    // False, nothing changed, when the id or the object is there already.
    bool Add(std::uint32_t id, T* object)
    {
        if (!object || id == kNoId || m_byId.Contains(id) || m_byObject.Contains(Key(object)))
            return false;
        m_byId.SetAtNew(id, object);
        m_byObject.SetAtNew(Key(object), id);
        return true;
    }

    T* FindById(std::uint32_t id) const { return m_byId.Lookup(id); }
    // kNoId when the object is not registered.
    std::uint32_t FindId(const T* object) const
    {
        std::uint32_t id = kNoId;
        return object && m_byObject.Lookup(Key(object), id) ? id : kNoId;
    }

    // The object that was registered under the id, or null.
    T* RemoveById(std::uint32_t id)
    {
        T* object = nullptr;
        if (!m_byId.Detach(id, object))
            return nullptr;
        m_byObject.RemoveKey(Key(object));
        return object;
    }
    // The id the object had, or kNoId.
    std::uint32_t RemoveChannel(const T* object)
    {
        std::uint32_t id = kNoId;
        if (!object || !m_byObject.Detach(Key(object), id))
            return kNoId;
        m_byId.RemoveKey(id);
        return id;
    }

    // Forgets every entry and starts the ids again.
    void Clear()
    {
        m_byId.RemoveAll();
        m_byObject.RemoveAll();
        m_counter = 0;
        m_wrapped = false;
        m_pending = kNoId;
    }

    std::uint32_t GetCount() const { return m_byId.GetCount(); }
    // Every object, for a walk that must not see entries change under it.
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        for (auto pos = m_byId.GetStartPosition(); pos;) {
            auto* node = m_byId.GetNextNode(pos);
            fn(node->key, node->value);
        }
    }

    // Seam for tests of the wrap: the last id handed out.
    void SetCounterForTest(std::uint32_t last) { m_counter = last; }

private:
    using ObjectKey = std::uint64_t;
    static ObjectKey Key(const T* object) { return reinterpret_cast<std::uintptr_t>(object); }

    CQuorHash<std::uint32_t, T*> m_byId{kBuckets};
    CQuorHash<ObjectKey, std::uint32_t> m_byObject{kBuckets};
    std::uint32_t m_counter = 0;
    bool m_wrapped = false;
    std::uint32_t m_pending = kNoId;
};
