#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// What the telephony engine remembers about one call leg of the SIP server
// for the operations and events that come after the leg was created.
struct CQuorCallInfoSIP {
    CQuorString calledParty;   // DialNo of an incoming or line call, the user of a call to a user
    CQuorString callerName;
    CQuorString callerId;
    CQuorString peerUser;      // the line's UserName, or the registered user's name
    CQuorString callCodecList; // the list chosen when the entry was written
    CQuorString peerCodecList; // the line's or the user's own list, possibly empty
    bool incoming = false;
    bool connected = false;
    bool tonePlaying = false;
    std::int32_t toneWaveId = -1;
    bool toneArmed = false;
    std::int32_t peerKind = -1; // 0 registered user, 1 line; written by the call-session manager
    CQuorString peerName;
    // The session and leg index the call left its session from when it
    // ended; written by the call-session manager. The server posts the
    // answers to a call's own requests (a transfer's, a hold's) on another
    // queue than its hang-up, so they can arrive after the session closed.
    std::uint32_t endedSession = 0xFFFFFFFFu;
    std::int32_t endedLeg = -1;
};

// Call id to call information, owned entries; used on the SIP-layer thread only.
// Every getter answers false, -1 or an empty text for a call without entry.
class CQuorCallInfoTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 8192;
    static constexpr std::uint32_t kNoCall = 0xFFFFFFFFu;

    CQuorCallInfoTableSIP();
    ~CQuorCallInfoTableSIP();
    CQuorCallInfoTableSIP(const CQuorCallInfoTableSIP&) = delete;
    CQuorCallInfoTableSIP& operator=(const CQuorCallInfoTableSIP&) = delete;

    // Creates the entry when missing, then overwrites only these fields:
    // flags, tone state and peer survive a second write. kNoCall does nothing.
    void SetCallInfo(std::uint32_t callId, const char* callerName, const char* callerId, const char* peerUser,
                     const char* calledParty, const char* peerCodecList, const char* callCodecList, bool incoming);

    bool SetCallPeer(std::uint32_t callId, std::int32_t peerKind, const char* peerName);
    bool GetCallPeer(std::uint32_t callId, std::int32_t& peerKind, CQuorString& peerName) const;

    bool SetConnected(std::uint32_t callId, bool connected);
    bool IsConnected(std::uint32_t callId) const;
    bool IsIncoming(std::uint32_t callId) const;

    bool SetEndedIn(std::uint32_t callId, std::uint32_t sessionId, std::int32_t leg);
    // False, and the outputs left as they are, for a call that did not end
    // in a session or has no entry.
    bool GetEndedIn(std::uint32_t callId, std::uint32_t& sessionId, std::int32_t& leg) const;

    bool SetTone(std::uint32_t callId, bool armed, std::int32_t waveId);
    bool GetTone(std::uint32_t callId, bool& armed, std::int32_t& waveId) const;
    bool SetTonePlaying(std::uint32_t callId, bool playing);
    bool GetToneState(std::uint32_t callId, bool& playing, bool& armed) const;

    CQuorString GetCallCodecList(std::uint32_t callId) const;
    CQuorString GetPeerCodecList(std::uint32_t callId) const;
    CQuorString GetCalledParty(std::uint32_t callId) const;
    bool GetCaller(std::uint32_t callId, CQuorString& callerName, CQuorString& callerId, CQuorString& peerUser) const;

    void RemoveCallInfo(std::uint32_t callId);
    bool HasCallInfo(std::uint32_t callId) const { return m_calls.Contains(callId); }
    std::uint32_t GetCount() const { return m_calls.GetCount(); }
    void RemoveAll() { m_calls.DeleteAll(); }

private:
    CQuorCallInfoSIP* Find(std::uint32_t callId) const { return m_calls.Lookup(callId); }

    CQuorHash<std::uint32_t, CQuorCallInfoSIP*> m_calls{kBuckets};
};
