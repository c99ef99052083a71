#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"

class CMainServerSIP;
class CMediaLayer;

// The SIPREC pairs of the server: each recorded call with the recording
// call that streams it to a recording server. The pair links the two calls'
// media, turns the recording call's outcome into the recording events of
// the recorded call, and closes the recording call when either goes away.
// SIP server thread only.
class CServerRecTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 2048;
    static constexpr std::uint32_t kNoCall = 0xFFFFFFFFu;

    CServerRecTableSIP(CMainServerSIP& server, CMediaLayer& media);
    ~CServerRecTableSIP();
    CServerRecTableSIP(const CServerRecTableSIP&) = delete;
    CServerRecTableSIP& operator=(const CServerRecTableSIP&) = delete;

    // The recorded call's earlier pair goes first (its recording call is
    // closed). False when the media cannot be linked: then the new recording
    // call is closed and no pair is kept, since a recording without audio
    // would be reported as running.
    bool Add(std::uint32_t recordedId, std::uint32_t recordingId);
    // The pair of callId, as recorded call or else as recording call, leaves
    // both tables and its recording call is closed. False without a pair.
    bool Remove(std::uint32_t callId);
    // Only a pair whose recorded call is callId.
    bool RemoveRecorded(std::uint32_t recordedId);
    // Every pair, each once; no call is closed (the server is stopping).
    void Clear();

    bool IsRecording(std::uint32_t callId) const { return m_byRecording.Contains(callId); }
    // The recording call of a recorded call; kNoCall without one.
    std::uint32_t RecordingOf(std::uint32_t recordedId) const;
    std::uint32_t GetCount() const { return m_byRecorded.GetCount(); }

    // The server's notifications of every call leg; each does nothing unless
    // callId is a recording call, and raises the recording event with the
    // recorded call's id. A failure or a timeout ends the pair.
    void OnConnected(std::uint32_t callId);
    void OnConnecting(std::uint32_t callId, int status, const char* reason);
    void OnFailed(std::uint32_t callId, int status, const char* reason);
    void OnTimeout(std::uint32_t callId);
    // The recording server hung up: reported and the recording call closed
    // (which answers its BYE); the pair stays until the leg is removed. The
    // recorded call hung up: its recording call is closed.
    void OnHungup(std::uint32_t callId);

private:
    struct Pair {
        std::uint32_t recorded;
        std::uint32_t recording;
    };
    // Out of both tables; the caller frees it.
    Pair* Take(Pair* pair);
    void CloseRecording(Pair* pair);

    CMainServerSIP& m_server;
    CMediaLayer& m_media;
    CQuorHash<std::uint32_t, Pair*> m_byRecorded;
    CQuorHash<std::uint32_t, Pair*> m_byRecording;
};
