#pragma once
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"

// Codec preference list of a call or line: (codec-pool index, RTP payload
// type) in order of preference. Only G.711 enters: index 2 (A-law, payload
// type 8) and 3 (mu-law, payload type 0).
class CQuorCodecList {
public:
    struct Entry {
        int codecIndex;
        int payloadType;
    };

    CQuorCodecList() = default;
    CQuorCodecList(const CQuorCodecList& other) { Copy(other); }
    CQuorCodecList& operator=(const CQuorCodecList& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }

    // Refuses every index but 2 and 3; an entry of the same index moves to the tail.
    bool Add(int codecIndex, int payloadType);
    // Empty text: the list becomes 3 (payload type 0), then 2 (payload type
    // 8). Otherwise every digit 0 to 4 among the first five characters is
    // added with its pool payload type; the list is not cleared first.
    void Parse(const char* text);
    // The indexes as digits in list order, e.g. "32".
    CQuorString ToString() const;
    void Copy(const CQuorCodecList& other);
    // Keeps the codecs the other list also has, in its order and with its payload types.
    void Intersect(const CQuorCodecList& other);
    bool GetAt(int i, int& codecIndex, int& payloadType) const;
    bool HasEntries() const { return !m_list.IsEmpty(); }
    int GetCount() const { return static_cast<int>(m_list.GetCount()); }
    bool Contains(int codecIndex) const;
    void RemoveAll() { m_list.RemoveAll(); }

    // Payload type of a pool index 0 to 4 (3, 98, 8, 0, 18); -1 otherwise.
    static int PayloadTypeOf(int codecIndex);
    // A copy of the text without the digits 0, 1 and 4 to 9.
    static CQuorString FilterCodecText(const char* text);

private:
    CQuorList<Entry> m_list;
};
