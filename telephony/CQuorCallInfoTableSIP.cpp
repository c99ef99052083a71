/*
 * Keeps one heap-allocated record per call id and reads or changes parts of it. SetCallInfo is the
 * one method that creates a record; the other setters look it up with Find and return false when
 * there is none, so an event for a call already removed cannot bring its record back. Getters with
 * output parameters write them only after the lookup succeeded. RemoveCallInfo, RemoveAll and the
 * destructor end a record's life.
 */
#include "telephony/CQuorCallInfoTableSIP.h"

CQuorCallInfoTableSIP::CQuorCallInfoTableSIP() = default;

CQuorCallInfoTableSIP::~CQuorCallInfoTableSIP()
{
    // The hash stores plain pointers, so the records are deleted here, while the member still
    // exists; it is destroyed after this body.
    m_calls.DeleteAll();
}

void CQuorCallInfoTableSIP::SetCallInfo(std::uint32_t callId, const char* callerName, const char* callerId,
                                        const char* peerUser, const char* calledParty, const char* peerCodecList,
                                        const char* callCodecList, bool incoming)
{
    // An entry under the "no call" id would be found by each later lookup made with a missing id.
    if (callId == kNoCall)
        return;
    CQuorCallInfoSIP* info = Find(callId);
    // SetAtNew is reached only when Find found nothing, so a repeated write cannot replace, and
    // leak, an earlier record.
    if (!info) {
        info = new CQuorCallInfoSIP;
        m_calls.SetAtNew(callId, info);
    }
    info->callerName = callerName;
    info->callerId = callerId;
    info->peerUser = peerUser;
    info->calledParty = calledParty;
    info->peerCodecList = peerCodecList;
    info->callCodecList = callCodecList;
    info->incoming = incoming;
}

bool CQuorCallInfoTableSIP::SetCallPeer(std::uint32_t callId, std::int32_t peerKind, const char* peerName)
{
    CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    info->peerKind = peerKind;
    info->peerName = peerName;
    return true;
}

bool CQuorCallInfoTableSIP::GetCallPeer(std::uint32_t callId, std::int32_t& peerKind, CQuorString& peerName) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    peerKind = info->peerKind;
    peerName = info->peerName;
    return true;
}

bool CQuorCallInfoTableSIP::SetConnected(std::uint32_t callId, bool connected)
{
    CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    info->connected = connected;
    return true;
}

bool CQuorCallInfoTableSIP::SetEndedIn(std::uint32_t callId, std::uint32_t sessionId, std::int32_t leg)
{
    CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    // The record must still exist, so the ending has to be stored before RemoveCallInfo.
    info->endedSession = sessionId;
    info->endedLeg = leg;
    return true;
}

bool CQuorCallInfoTableSIP::GetEndedIn(std::uint32_t callId, std::uint32_t& sessionId, std::int32_t& leg) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    // The leg doubles as the "has ended" mark: it starts at -1, so a fresh record answers false,
    // while leg 0 in session 7 answers true with 7 and 0.
    if (!info || info->endedLeg < 0)
        return false;
    sessionId = info->endedSession;
    leg = info->endedLeg;
    return true;
}

bool CQuorCallInfoTableSIP::IsConnected(std::uint32_t callId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    // False means either no record or not connected; HasCallInfo tells the two apart.
    return info && info->connected;
}

bool CQuorCallInfoTableSIP::IsIncoming(std::uint32_t callId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    return info && info->incoming;
}

bool CQuorCallInfoTableSIP::SetTone(std::uint32_t callId, bool armed, std::int32_t waveId)
{
    CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    // Arming leaves tonePlaying alone, just as SetTonePlaying leaves the armed flag and wave id,
    // so the two states change independently.
    info->toneArmed = armed;
    info->toneWaveId = waveId;
    return true;
}

bool CQuorCallInfoTableSIP::GetTone(std::uint32_t callId, bool& armed, std::int32_t& waveId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    armed = info->toneArmed;
    waveId = info->toneWaveId;
    return true;
}

bool CQuorCallInfoTableSIP::SetTonePlaying(std::uint32_t callId, bool playing)
{
    CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    info->tonePlaying = playing;
    return true;
}

bool CQuorCallInfoTableSIP::GetToneState(std::uint32_t callId, bool& playing, bool& armed) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    playing = info->tonePlaying;
    armed = info->toneArmed;
    return true;
}

CQuorString CQuorCallInfoTableSIP::GetCallCodecList(std::uint32_t callId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    // Returned by value, so the caller holds no reference into a record that may be deleted later.
    return info ? info->callCodecList : CQuorString();
}

CQuorString CQuorCallInfoTableSIP::GetPeerCodecList(std::uint32_t callId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    return info ? info->peerCodecList : CQuorString();
}

CQuorString CQuorCallInfoTableSIP::GetCalledParty(std::uint32_t callId) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    return info ? info->calledParty : CQuorString();
}

bool CQuorCallInfoTableSIP::GetCaller(std::uint32_t callId, CQuorString& callerName, CQuorString& callerId,
                                      CQuorString& peerUser) const
{
    const CQuorCallInfoSIP* info = Find(callId);
    if (!info)
        return false;
    callerName = info->callerName;
    callerId = info->callerId;
    peerUser = info->peerUser;
    return true;
}

void CQuorCallInfoTableSIP::RemoveCallInfo(std::uint32_t callId)
{
    // Detach takes the pointer out of the table before it is deleted, so no lookup can meet a
    // freed record; a second removal finds nothing and does nothing.
    CQuorCallInfoSIP* info = nullptr;
    if (m_calls.Detach(callId, info))
        delete info;
}
