#pragma once
// What the chat messages and the presence subscriptions of a server share:
// ids drawn from a process-wide counter per kind, which never gives 0 or
// -1 and skips ids still in use, and a table that owns its entries by id
// and is swept in two passes. SIP server thread only; the counters are
// atomic because every server of the process draws from them.
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/CQuorHash.h"

namespace chatid {

constexpr std::uint32_t kNoId = static_cast<std::uint32_t>(-1);
// Ids tried, each found in use, before a new entry is refused.
constexpr int kIdProbes = 50000;

// The counter's next value that is neither 0 nor kNoId.
inline std::uint32_t NextValue(std::atomic<std::uint32_t>& counter)
{
    for (;;) {
        const std::uint32_t value = counter.fetch_add(1, std::memory_order_relaxed);
        if (value != 0 && value != kNoId)
            return value;
    }
}

// The first id of next() for which inUse is false, or kNoId after
// kIdProbes tries.
template <class Next, class InUse>
std::uint32_t FreeId(Next next, InUse inUse)
{
    for (int probe = 0; probe < kIdProbes; ++probe) {
        const std::uint32_t id = next();
        if (!inUse(id))
            return id;
    }
    return kNoId;
}

// The two-pass rule of the sweeps: an entry marked at one sweep and still
// marked at the next is due; one seen for the first time is marked.
inline bool MarkedBefore(std::uint8_t& mark)
{
    if (mark)
        return true;
    mark = 1;
    return false;
}

}  // namespace chatid

// Entries by id; the table owns them and deletes what it still holds.
template <class T>
class CChatIdTable {
public:
    explicit CChatIdTable(std::uint32_t buckets) : m_byId(buckets) {}
    ~CChatIdTable() { m_byId.DeleteAll(); }
    CChatIdTable(const CChatIdTable&) = delete;
    CChatIdTable& operator=(const CChatIdTable&) = delete;

    T* Find(std::uint32_t id) const { return m_byId.Lookup(id); }
    bool Contains(std::uint32_t id) const { return m_byId.Contains(id); }
    std::uint32_t GetCount() const { return m_byId.GetCount(); }
    void Add(std::uint32_t id, T* entry) { m_byId.SetAtNew(id, entry); }
    // Takes the entry out of the table; the caller deletes it.
    void Forget(std::uint32_t id) { m_byId.RemoveKey(id); }

    template <class F>
    void ForEach(F each) const
    {
        for (auto pos = m_byId.GetStartPosition(); pos;) {
            std::uint32_t id;
            T* entry;
            m_byId.GetNextAssoc(pos, id, entry);
            each(entry);
        }
    }
    // The entries for which pick holds, all gathered before the caller
    // removes any of them.
    template <class P>
    std::vector<T*> Collect(P pick) const
    {
        std::vector<T*> picked;
        ForEach([&](T* entry) {
            if (pick(entry))
                picked.push_back(entry);
        });
        return picked;
    }

private:
    CQuorHash<std::uint32_t, T*> m_byId;
};
