#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CMainHandleSIP.h"

class CMediaLayer;

// The table of all call legs of the SIP server. It hands out the call ids,
// finds a leg by id (API operations) or by SIP Call-ID (every message of a
// dialog), and decides when a leg stops being reachable by id, by Call-ID,
// and when it is freed:
//   created  -> id index, Call-ID index, unconnected list
//   closed   -> leaves the id index, enters the closing list, freed by the
//               second closing sweep after that (or retired on a confirmed end)
//   retired  -> leaves both indexes and every list, freed at the next 2 s step
// Removals and stale legs reach the server through the CMainHandleSIP
// up-calls (OnCallRemoved; OnCallCancelled with the media deleted first).
// Server thread only; the call count alone may be read from any thread.
class CCallPoolSIP : public CMainHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 8192;
    static constexpr int kMaxProbes = 50000;
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

    explicit CCallPoolSIP(CMediaLayer* mediaLayer);
    virtual ~CCallPoolSIP();
    CCallPoolSIP(const CCallPoolSIP&) = delete;
    CCallPoolSIP& operator=(const CCallPoolSIP&) = delete;

    // The leg of an incoming INVITE: the one with this Call-ID (false), or a
    // new one (true). No leg at all (false, leg null) when the Call-ID is
    // empty or no id is free; the caller then drops the request.
    bool FindOrCreate(bool recording, const char* sipCallId, CCallSIP*& leg);
    // A dialled leg with a new Call-ID; null when no id is free.
    CCallSIP* CreateOutgoing(bool recording);

    CCallSIP* Find(std::uint32_t callId) const;
    // Seam for tests: legs made from now on use this media layer.
    void UseMediaLayer(CMediaLayer* mediaLayer) { m_mediaLayer = mediaLayer; }
    CCallSIP* FindByCallId(const char* sipCallId) const;

    void Close(CCallSIP* leg);
    void Retire(CCallSIP* leg);
    void ConfirmEnd(CCallSIP* leg);
    void LeaveUnconnected(CCallSIP* leg);

    void StepDeadlines(std::uint64_t nowMs);     // every 500 ms
    void StepRetransmit();                       // tick code 201
    void FreeClosed();                           // tick code 203
    void SweepUnconnected();                     // tick code 206
    void DeleteAllMedia();                       // server stop

    // Legs the API can reach, from any thread.
    static std::uint32_t GetCallCount() { return s_callCount.load(std::memory_order_relaxed); }

    std::uint32_t GetIdCount() const { return m_byId.GetCount(); }
    std::uint32_t GetCallIdCount() const { return m_byCallId.GetCount(); }
    std::int64_t GetClosingCount() const { return m_closing.GetCount(); }
    std::int64_t GetRetiredCount() const { return m_retired.GetCount(); }
    std::int64_t GetUnconnectedCount() const { return m_unconnected.GetCount(); }
    bool IsClosing(const CCallSIP* leg) const { return leg->m_closingPos != nullptr; }
    bool IsUnconnected(const CCallSIP* leg) const { return leg->m_unconnectedPos != nullptr; }

protected:
    // Seam for tests of the id wrap: the last id handed out.
    void SetNextId(std::uint32_t nextId) { m_nextId = nextId; }

private:
    std::uint32_t AllocateId();
    CCallSIP* Adopt(CCallSIP* leg);
    CCallSIP* LiveLeg(std::uint64_t serial) const;
    void Destroy(CCallSIP* leg);
    void UpdateCount();
    void RemoveFromIdIndex(CCallSIP* leg);
    void RemoveFromCallIdIndex(CCallSIP* leg);
    std::vector<std::uint64_t> SnapshotCallIdIndex() const;
    static std::vector<std::uint64_t> SnapshotList(const CQuorList<CCallSIP*>& list);

    CMediaLayer* m_mediaLayer;                   // not owned
    CQuorHash<std::uint32_t, CCallSIP*> m_byId{kBuckets};
    CQuorHash<CQuorString, CCallSIP*> m_byCallId{kBuckets};
    // Every leg not yet freed, by serial: walks hold serials, not pointers,
    // so a leg freed while a walk runs is simply not found.
    CQuorHash<std::uint64_t, CCallSIP*> m_live{kBuckets};
    CQuorList<CCallSIP*> m_closing;
    CQuorList<CCallSIP*> m_retired;
    CQuorList<CCallSIP*> m_unconnected;
    std::uint32_t m_nextId = 0;
    bool m_wrapped = false;
    std::uint64_t m_nextSerial = 0;

    static std::atomic<std::uint32_t> s_callCount;
};
