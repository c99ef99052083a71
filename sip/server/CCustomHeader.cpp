/*
 * Holds custom headers in one list per kind, created on the first Add, and writes a kind's headers
 * into a message or copies them from another object. A kind that IsKind rejects is refused or
 * ignored throughout, which keeps the array index in range.
 */
#include "sip/server/CCustomHeader.h"

bool CCustomHeader::Add(int kind, const char* name, const char* value)
{
    if (!IsKind(kind))
        return false;
    if (!m_lists[kind])
        m_lists[kind] = std::make_unique<CCustomHeaderList>();
    return m_lists[kind]->Add(name, value);
}

bool CCustomHeader::GetNamesValues(int kind, CQuorStringList& names, CQuorStringList& values) const
{
    if (!IsKind(kind) || !m_lists[kind])
        return false;
    return m_lists[kind]->GetNamesValues(names, values);
}

bool CCustomHeader::Remove(int kind, const char* name)
{
    if (!IsKind(kind) || !m_lists[kind])
        return false;
    return m_lists[kind]->Remove(name);
}

void CCustomHeader::RemoveAll(int kind)
{
    if (IsKind(kind))
        m_lists[kind].reset();
}

void CCustomHeader::Clear()
{
    for (auto& list : m_lists)
        list.reset();
}

int CCustomHeader::GetCount(int kind) const
{
    return IsKind(kind) && m_lists[kind] ? m_lists[kind]->GetCount() : 0;
}

void CCustomHeader::AddCustomHeaders(int kind, CMsgSIP& message) const
{
    CQuorStringList names, values;
    if (!GetNamesValues(kind, names, values))
        return;
    auto* v = values.GetHead();
    // Names and values are parallel lists, paired by position.
    for (auto* n = names.GetHead(); n && v; n = n->next, v = v->next)
        message.AddCustomHeader(n->value, v->value);
}

// Replaces rather than merges: the old list goes first, so a kind that other lacks ends up empty
// here too. Entries are added again one by one, giving each object its own list.
void CCustomHeader::CopyCustomHeaders(const CCustomHeader& other, int kind)
{
    if (!IsKind(kind))
        return;
    RemoveAll(kind);
    CQuorStringList names, values;
    if (!other.GetNamesValues(kind, names, values))
        return;
    auto* v = values.GetHead();
    for (auto* n = names.GetHead(); n && v; n = n->next, v = v->next)
        Add(kind, n->value, v->value);
}
