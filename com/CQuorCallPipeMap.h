#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

namespace QuorServerCOM {

// What the hub keeps of one call session between its creation and its
// close: the named pipe its audio crosses and the timeout the host gave
// when it accepted the session.
struct CQuorCallPipeEntry {
    int timeout = 30;          // seconds
    CQuorString pipeName;
};

// Call-session id to pipe entry. Each new session gets a pipe name that no
// other session of this process has had: a GUID text made once per map and
// a counter that starts at a random 31-bit value and rises by one per name.
// COM thread only.
class CQuorCallPipeMap {
public:
    static constexpr std::uint32_t kBuckets = 4096;

    CQuorCallPipeMap();
    // prefix and counter given, for tests; an empty prefix names pipes by
    // the session id instead.
    CQuorCallPipeMap(const char* prefix, std::int64_t counter);
    ~CQuorCallPipeMap();
    CQuorCallPipeMap(const CQuorCallPipeMap&) = delete;
    CQuorCallPipeMap& operator=(const CQuorCallPipeMap&) = delete;

    // Makes the session's entry with a new pipe name. The counter advances
    // even when the session already has one, which it keeps.
    void Insert(std::uint64_t sessionId);
    // Null when the session has none.
    CQuorCallPipeEntry* Find(std::uint64_t sessionId) const;
    // Nothing for an unknown session.
    void Remove(std::uint64_t sessionId);
    void RemoveAll();

    std::uint32_t GetCount() const { return m_entries.GetCount(); }
    const CQuorString& GetPrefix() const { return m_prefix; }
    std::int64_t GetCounter() const { return m_counter; }

private:
    CQuorString MakePipeName(std::uint64_t sessionId);

    std::int64_t m_counter;
    CQuorString m_prefix;
    CQuorHash<std::uint64_t, CQuorCallPipeEntry*> m_entries{kBuckets};
};

}  // namespace QuorServerCOM
