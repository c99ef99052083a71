/*
 * Keeps an ordered list of codecs in which an index occurs at most once. Parse and Copy feed their
 * entries through Add, which filters the index and removes an older entry; Intersect builds its
 * result aside and then replaces the list.
 */
#include "runtime/CQuorCodecList.h"

#include <cstdio>

int CQuorCodecList::PayloadTypeOf(int codecIndex)
{
    static constexpr int kPayloadTypes[5] = {3, 98, 8, 0, 18};
    return (codecIndex >= 0 && codecIndex < 5) ? kPayloadTypes[codecIndex] : -1;
}

bool CQuorCodecList::Add(int codecIndex, int payloadType)
{
    if (codecIndex != 2 && codecIndex != 3)
        return false;
    // The successor is read before RemoveAt, because the removed node must not be used afterwards.
    for (auto* n = m_list.GetHead(); n;) {
        auto* next = n->next;
        if (n->value.codecIndex == codecIndex)
            m_list.RemoveAt(n);
        n = next;
    }
    m_list.AddTail(Entry{codecIndex, payloadType});
    return true;
}

void CQuorCodecList::Parse(const char* text)
{
    if (CQuorString::IsEmptyText(text)) {
        m_list.RemoveAll();
        Add(3, 0);
        Add(2, 8);
        return;
    }
    // "0123" gives the list "23": Add refuses 0 and 1, then appends 2 with payload type 8 and 3
    // with payload type 0. A repeated digit moves its codec to the tail, so "323" also ends as
    // "23".
    for (int i = 0; i < 5 && text[i]; ++i) {
        const int d = text[i] - '0';
        if (d >= 0 && d <= 4)
            Add(d, PayloadTypeOf(d));
    }
}

CQuorString CQuorCodecList::ToString() const
{
    CQuorString s;
    for (const Entry& e : m_list) {
        char digit[16];
        std::snprintf(digit, sizeof digit, "%d", e.codecIndex);
        s += digit;
    }
    return s;
}

void CQuorCodecList::Copy(const CQuorCodecList& other)
{
    if (this == &other)
        return;
    m_list.RemoveAll();
    for (const Entry& e : other.m_list)
        Add(e.codecIndex, e.payloadType);
}

void CQuorCodecList::Intersect(const CQuorCodecList& other)
{
    // Contains still reads the old m_list during the loop, so it must stay unchanged until the
    // end.
    CQuorList<Entry> kept;
    for (const Entry& e : other.m_list)
        if (Contains(e.codecIndex))
            kept.AddTail(e);
    m_list = std::move(kept);
}

bool CQuorCodecList::GetAt(int i, int& codecIndex, int& payloadType) const
{
    auto* n = m_list.FindIndex(i);
    if (!n)
        return false;
    codecIndex = n->value.codecIndex;
    payloadType = n->value.payloadType;
    return true;
}

bool CQuorCodecList::Contains(int codecIndex) const
{
    for (const Entry& e : m_list)
        if (e.codecIndex == codecIndex)
            return true;
    return false;
}

CQuorString CQuorCodecList::FilterCodecText(const char* text)
{
    CQuorString s(text);
    for (char c : {'0', '1', '4', '5', '6', '7', '8', '9'})
        s.Remove(c);
    return s;
}
