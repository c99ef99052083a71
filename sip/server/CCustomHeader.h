#pragma once
#include <memory>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"

// Extra headers that the API asks for, in seven lists by the kind of message
// that carries them. The server keeps one store; a call leg copies the kind
// it is about to send from there into its own. A list is made on first use.
// Server thread only.
class CCustomHeader {
public:
    static constexpr int kInvite = 0;            // INVITE (dial, re-send after a challenge)
    static constexpr int kRefer = 1;
    static constexpr int kCancel = 2;
    static constexpr int kBye = 3;
    static constexpr int kAnswer = 4;            // the 200 that answers an INVITE
    static constexpr int kCallResponse = 5;      // other responses of a call leg
    static constexpr int kNotify = 6;            // standalone NOTIFY
    static constexpr int kKinds = 7;

    CCustomHeader() = default;
    virtual ~CCustomHeader() = default;
    CCustomHeader(const CCustomHeader&) = delete;
    CCustomHeader& operator=(const CCustomHeader&) = delete;

    // Every operation refuses a kind outside 0-6 (false, nothing changed).
    // False also for a pair that could never be sent (empty name, a line break).
    bool Add(int kind, const char* name, const char* value);
    // Appends the pairs in list order; false when the kind has no list.
    bool GetNamesValues(int kind, CQuorStringList& names, CQuorStringList& values) const;
    // The first pair of that name, ASCII case folded.
    bool Remove(int kind, const char* name);
    void RemoveAll(int kind);
    void Clear();
    int GetCount(int kind) const;

    // The kind's pairs, in list order, as headers of message.
    void AddCustomHeaders(int kind, CMsgSIP& message) const;
    // This object's list of that kind becomes a copy of other's.
    void CopyCustomHeaders(const CCustomHeader& other, int kind);

private:
    static bool IsKind(int kind) { return kind >= 0 && kind < kKinds; }

    std::unique_ptr<CCustomHeaderList> m_lists[kKinds];
};
