/*
 * Owns one heap entry per call session and gives it a pipe name on insertion. Entries are freed on
 * removal or with the map, so a pointer from Find lasts no longer than that.
 */
#include "com/CQuorCallPipeMap.h"

#include "runtime/CQuorSysUtil.h"

namespace QuorServerCOM {

namespace {

CQuorString NewGuidText()
{
    CQuorString guid;
    // Empty text on failure makes MakePipeName fall back to the session id.
    if (!CQuorSysUtil::CreateGuidString(guid))
        return CQuorString();
    return guid;
}

}  // namespace

CQuorCallPipeMap::CQuorCallPipeMap() : m_counter(CQuorSysUtil::Random()), m_prefix(NewGuidText()) {}

CQuorCallPipeMap::CQuorCallPipeMap(const char* prefix, std::int64_t counter) : m_counter(counter), m_prefix(prefix) {}

CQuorCallPipeMap::~CQuorCallPipeMap()
{
    RemoveAll();
}

CQuorString CQuorCallPipeMap::MakePipeName(std::uint64_t sessionId)
{
    CQuorString name;
    // The name takes the value before the increment: prefix P and counter 255 give a name ending
    // in P-FF.
    const unsigned long long counter = static_cast<unsigned long long>(m_counter++);
    if (!m_prefix.IsEmpty())
        name.Format("\\\\.\\pipe\\%s-%llX", m_prefix.GetBuffer(), counter);
    else
        name.Format("\\\\.\\pipe\\QuorLumo:%llX-%llX", static_cast<unsigned long long>(sessionId), counter);
    return name;
}

void CQuorCallPipeMap::Insert(std::uint64_t sessionId)
{
    auto* entry = new CQuorCallPipeEntry;
    entry->pipeName = MakePipeName(sessionId);
    // A refused entry never reached the map, so it is freed here.
    if (!m_entries.SetAtNew(sessionId, entry))
        delete entry;
}

CQuorCallPipeEntry* CQuorCallPipeMap::Find(std::uint64_t sessionId) const
{
    CQuorCallPipeEntry* entry = nullptr;
    return m_entries.Lookup(sessionId, entry) ? entry : nullptr;
}

void CQuorCallPipeMap::Remove(std::uint64_t sessionId)
{
    CQuorCallPipeEntry* entry = nullptr;
    // Detach hands the entry back, leaving its deletion to this method.
    if (m_entries.Detach(sessionId, entry))
        delete entry;
}

void CQuorCallPipeMap::RemoveAll()
{
    m_entries.DeleteAll();
}

}  // namespace QuorServerCOM
