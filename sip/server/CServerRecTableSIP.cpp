/*
 * Keeps each recorded call paired with its recording call, in two hash tables that hold the same
 * Pair object under either id. Add links the media and enters the pair in both; the removals and
 * the failure and timeout events leave through CloseRecording, which takes it out of both, frees
 * it and closes the recording call. The other events look a call up by its recording id and report
 * to the server under the recorded id.
 */
#include "sip/server/CServerRecTableSIP.h"

#include "sip/server/CMainServerSIP.h"
#include "sip/server/CMediaLayer.h"

CServerRecTableSIP::CServerRecTableSIP(CMainServerSIP& server, CMediaLayer& media)
    : m_server(server), m_media(media), m_byRecorded(kBuckets), m_byRecording(kBuckets)
{
}

CServerRecTableSIP::~CServerRecTableSIP() { Clear(); }

std::uint32_t CServerRecTableSIP::RecordingOf(std::uint32_t recordedId) const
{
    Pair* pair = nullptr;
    return m_byRecorded.Lookup(recordedId, pair) && pair ? pair->recording : kNoCall;
}

CServerRecTableSIP::Pair* CServerRecTableSIP::Take(Pair* pair)
{
    // Both keys come from the pair itself, so it does not matter which table the caller found it
    // in.
    m_byRecorded.RemoveKey(pair->recorded);
    m_byRecording.RemoveKey(pair->recording);
    return pair;
}

void CServerRecTableSIP::CloseRecording(Pair* pair)
{
    // Out of both tables before the close: closing may report the leg's
    // removal, which comes back here and must find nothing.
    const std::uint32_t recording = Take(pair)->recording;
    // The id was copied out above because the close still needs it once the pair is gone.
    delete pair;
    m_server.CloseRecordingCall(recording);
}

bool CServerRecTableSIP::Add(std::uint32_t recordedId, std::uint32_t recordingId)
{
    RemoveRecorded(recordedId);
    // A call belongs to one pair and plays one role. With recorded 5 and recording 9 paired,
    // Add(7, 9), Add(9, 12) and Add(7, 5) are all refused.
    if (m_byRecording.Contains(recordingId) || m_byRecorded.Contains(recordingId) ||
        m_byRecording.Contains(recordedId) || recordedId == recordingId)
        return false;
    // Linking comes before the pair exists, so a failure leaves nothing to take out of the tables.
    if (!m_media.LinkCallMedia(recordedId, recordingId)) {
        m_server.CloseRecordingCall(recordingId);
        return false;
    }
    auto* pair = new Pair{recordedId, recordingId};
    m_byRecorded.SetAt(recordedId, pair);
    m_byRecording.SetAt(recordingId, pair);
    return true;
}

bool CServerRecTableSIP::RemoveRecorded(std::uint32_t recordedId)
{
    Pair* pair = nullptr;
    if (!m_byRecorded.Lookup(recordedId, pair) || !pair)
        return false;
    CloseRecording(pair);
    return true;
}

bool CServerRecTableSIP::Remove(std::uint32_t callId)
{
    Pair* pair = nullptr;
    // Add keeps an id from being in both tables, so at most one of these lookups finds a pair.
    if (!m_byRecorded.Lookup(callId, pair) || !pair)
        if (!m_byRecording.Lookup(callId, pair) || !pair)
            return false;
    CloseRecording(pair);
    return true;
}

void CServerRecTableSIP::Clear()
{
    // Both tables point to the same pairs, so this one only forgets them and the other frees them.
    m_byRecording.RemoveAll();
    m_byRecorded.DeleteAll();
}

void CServerRecTableSIP::OnConnected(std::uint32_t callId)
{
    Pair* pair = nullptr;
    if (m_byRecording.Lookup(callId, pair) && pair)
        m_server.OnServerConnectedREC(pair->recorded);
}

void CServerRecTableSIP::OnConnecting(std::uint32_t callId, int status, const char* reason)
{
    Pair* pair = nullptr;
    if (m_byRecording.Lookup(callId, pair) && pair)
        m_server.OnServerConnectingREC(pair->recorded, status, reason);
}

void CServerRecTableSIP::OnFailed(std::uint32_t callId, int status, const char* reason)
{
    Pair* pair = nullptr;
    if (!m_byRecording.Lookup(callId, pair) || !pair)
        return;
    // The event needs the recorded id from the pair, which CloseRecording frees, so it goes first.
    m_server.OnServerFailedREC(pair->recorded, status, reason);
    CloseRecording(pair);
}

void CServerRecTableSIP::OnTimeout(std::uint32_t callId)
{
    Pair* pair = nullptr;
    if (!m_byRecording.Lookup(callId, pair) || !pair)
        return;
    m_server.OnServerTimeoutREC(pair->recorded);
    CloseRecording(pair);
}

void CServerRecTableSIP::OnHungup(std::uint32_t callId)
{
    Pair* pair = nullptr;
    if (m_byRecording.Lookup(callId, pair) && pair) {
        m_server.OnServerHungupREC(pair->recorded);
        // Nobody above knows the recording call, so nobody else would close
        // it: its BYE would stay unanswered. Closed here, the pair stays
        // until the leg is removed.
        m_server.CloseRecordingCall(callId);
        return;
    }
    // Not a recording call: either a recorded one, whose recording ends with it, or a call without
    // a pair, for which this does nothing.
    RemoveRecorded(callId);
}
