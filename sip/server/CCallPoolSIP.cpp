#include "sip/server/CCallPoolSIP.h"

std::atomic<std::uint32_t> CCallPoolSIP::s_callCount{0};

CCallPoolSIP::CCallPoolSIP(CMediaLayer* mediaLayer) : m_mediaLayer(mediaLayer)
{
    s_callCount.store(0, std::memory_order_relaxed);
}

CCallPoolSIP::~CCallPoolSIP()
{
    while (!m_retired.IsEmpty())
        Destroy(m_retired.RemoveHead());
    m_closing.RemoveAll();
    m_unconnected.RemoveAll();
    for (auto pos = m_byCallId.GetStartPosition(); pos;)
        Destroy(m_byCallId.GetNextNode(pos)->value);
    m_byCallId.RemoveAll();
    m_byId.RemoveAll();
    // Nothing should be left; a leg that fell out of every index is still
    // freed rather than leaked.
    for (auto pos = m_live.GetStartPosition(); pos;)
        delete m_live.GetNextNode(pos)->value;
    m_live.RemoveAll();
    s_callCount.store(0, std::memory_order_relaxed);
}

void CCallPoolSIP::UpdateCount()
{
    s_callCount.store(m_byId.GetCount(), std::memory_order_relaxed);
}

std::uint32_t CCallPoolSIP::AllocateId()
{
    const std::uint32_t previous = m_nextId;
    std::uint32_t n = previous + 1;
    m_nextId = n;
    if (previous == kNoId - 1) {
        n = 0;
        m_nextId = 0;
    }
    if (n == 0) {
        m_wrapped = true;
        m_nextId = 1;
        n = 1;
    } else if (!m_wrapped) {
        return n;
    }
    if (m_byId.IsEmpty()) {
        m_wrapped = false;
        m_nextId = 1;
        return 1;
    }
    for (int probe = 0; probe < kMaxProbes; ++probe) {
        // 0 and the all-ones value mean "no call" to the layers above.
        if (n == 0 || n == kNoId)
            n = 1;
        if (!m_byId.Contains(n)) {
            m_nextId = n;
            return n;
        }
        ++n;
        m_nextId = n;
    }
    return kNoId;
}

CCallSIP* CCallPoolSIP::Adopt(CCallSIP* leg)
{
    if (!m_byCallId.SetAtNew(leg->GetSipCallId().GetBuffer(), leg)) {
        // A leg outside the Call-ID index would never be swept nor freed.
        delete leg;
        return nullptr;
    }
    leg->m_inCallIdIndex = true;
    leg->m_serial = ++m_nextSerial;
    m_live.SetAtNew(leg->m_serial, leg);
    m_byId.SetAtNew(leg->GetCallId(), leg);
    leg->m_inIdIndex = true;
    leg->m_unconnectedPos = m_unconnected.AddTail(leg);
    UpdateCount();
    return leg;
}

bool CCallPoolSIP::FindOrCreate(bool recording, const char* sipCallId, CCallSIP*& leg)
{
    leg = nullptr;
    // Without a Call-ID no later request of the dialog could find the leg.
    if (CQuorString::IsEmptyText(sipCallId))
        return false;
    if (CCallSIP* existing = m_byCallId.Lookup(sipCallId)) {
        leg = existing;
        return false;
    }
    const std::uint32_t id = AllocateId();
    if (id == kNoId)
        return false;
    leg = Adopt(new CCallSIP(id, sipCallId, recording, m_mediaLayer));
    return leg != nullptr;
}

CCallSIP* CCallPoolSIP::CreateOutgoing(bool recording)
{
    const std::uint32_t id = AllocateId();
    if (id == kNoId)
        return nullptr;
    return Adopt(new CCallSIP(id, "", recording, m_mediaLayer));
}

CCallSIP* CCallPoolSIP::Find(std::uint32_t callId) const
{
    return m_byId.Lookup(callId);
}

CCallSIP* CCallPoolSIP::FindByCallId(const char* sipCallId) const
{
    return m_byCallId.Lookup(sipCallId);
}

void CCallPoolSIP::RemoveFromIdIndex(CCallSIP* leg)
{
    if (!leg->m_inIdIndex)
        return;
    leg->m_inIdIndex = false;
    if (m_byId.Lookup(leg->GetCallId()) == leg)
        m_byId.RemoveKey(leg->GetCallId());
}

void CCallPoolSIP::RemoveFromCallIdIndex(CCallSIP* leg)
{
    if (!leg->m_inCallIdIndex)
        return;
    leg->m_inCallIdIndex = false;
    if (m_byCallId.Lookup(leg->GetSipCallId().GetBuffer()) == leg)
        m_byCallId.RemoveKey(leg->GetSipCallId().GetBuffer());
}

void CCallPoolSIP::LeaveUnconnected(CCallSIP* leg)
{
    if (!leg->m_unconnectedPos)
        return;
    m_unconnected.RemoveAt(leg->m_unconnectedPos);
    leg->m_unconnectedPos = nullptr;
}

void CCallPoolSIP::Close(CCallSIP* leg)
{
    if (!leg || leg->m_retired)
        return;
    LeaveUnconnected(leg);
    if (leg->m_endConfirmed) {
        Retire(leg);
        return;
    }
    if (leg->m_closingPos)
        return;
    // Retransmissions of the dialog still find it by Call-ID; the API no
    // longer finds it by id.
    RemoveFromIdIndex(leg);
    UpdateCount();
    leg->m_closingPos = m_closing.AddTail(leg);
    leg->m_closingMark = false;
}

void CCallPoolSIP::Retire(CCallSIP* leg)
{
    if (!leg || leg->m_retired)
        return;
    LeaveUnconnected(leg);
    RemoveFromIdIndex(leg);
    RemoveFromCallIdIndex(leg);
    if (leg->m_closingPos) {
        m_closing.RemoveAt(leg->m_closingPos);
        leg->m_closingPos = nullptr;
    }
    leg->m_retired = true;
    UpdateCount();
    m_retired.AddTail(leg);
    OnCallRemoved(leg);
}

void CCallPoolSIP::ConfirmEnd(CCallSIP* leg)
{
    if (!leg || leg->m_retired)
        return;
    LeaveUnconnected(leg);
    leg->m_endConfirmed = true;
    if (leg->m_closingPos)
        Retire(leg);
}

CCallSIP* CCallPoolSIP::LiveLeg(std::uint64_t serial) const
{
    return m_live.Lookup(serial);
}

void CCallPoolSIP::Destroy(CCallSIP* leg)
{
    m_live.RemoveKey(leg->m_serial);
    delete leg;
}

std::vector<std::uint64_t> CCallPoolSIP::SnapshotCallIdIndex() const
{
    std::vector<std::uint64_t> serials;
    serials.reserve(m_byCallId.GetCount());
    for (auto pos = m_byCallId.GetStartPosition(); pos;)
        serials.push_back(m_byCallId.GetNextNode(pos)->value->m_serial);
    return serials;
}

std::vector<std::uint64_t> CCallPoolSIP::SnapshotList(const CQuorList<CCallSIP*>& list)
{
    std::vector<std::uint64_t> serials;
    serials.reserve(static_cast<std::size_t>(list.GetCount()));
    for (auto* n = list.GetHead(); n; n = n->next)
        serials.push_back(n->value->m_serial);
    return serials;
}

// Every walk below runs over a snapshot and looks each leg up again before
// touching it: the up-calls may close, retire or create legs, and a leg
// that left the walked set since the snapshot is passed over. A leg passed
// to an up-call stays valid for the whole call.

void CCallPoolSIP::StepDeadlines(std::uint64_t nowMs)
{
    if (m_unconnected.IsEmpty())
        return;
    for (std::uint64_t serial : SnapshotList(m_unconnected)) {
        CCallSIP* leg = LiveLeg(serial);
        if (leg && leg->m_unconnectedPos)
            leg->Check500ms(nowMs);
    }
}

void CCallPoolSIP::StepRetransmit()
{
    for (std::uint64_t serial : SnapshotCallIdIndex()) {
        CCallSIP* leg = LiveLeg(serial);
        if (leg && leg->m_inCallIdIndex)
            leg->Step2s();
    }
    // Legs retired during the walk above wait for the next step.
    CQuorList<CCallSIP*> retired = std::move(m_retired);
    while (!retired.IsEmpty())
        Destroy(retired.RemoveHead());
}

void CCallPoolSIP::FreeClosed()
{
    for (std::uint64_t serial : SnapshotList(m_closing)) {
        CCallSIP* leg = LiveLeg(serial);
        if (!leg || !leg->m_closingPos)
            continue;
        if (!leg->m_closingMark) {
            leg->m_closingMark = true;
            continue;
        }
        RemoveFromCallIdIndex(leg);
        m_closing.RemoveAt(leg->m_closingPos);
        leg->m_closingPos = nullptr;
        leg->m_retired = true;                   // no second removal from the up-call
        UpdateCount();
        OnCallRemoved(leg);
        Destroy(leg);
    }
}

void CCallPoolSIP::SweepUnconnected()
{
    for (std::uint64_t serial : SnapshotCallIdIndex()) {
        CCallSIP* leg = LiveLeg(serial);
        if (!leg || !leg->m_inCallIdIndex)
            continue;
        if (leg->IsConnected() || leg->m_closingPos) {
            leg->m_staleFirst = false;
        } else if (leg->m_staleSecond) {
            OnCallCancelled(leg);
            // The up-call may have closed or retired it already.
            if (LiveLeg(serial) == leg)
                Close(leg);
        } else if (leg->m_staleFirst) {
            leg->m_staleSecond = true;
            OnCallCancelled(leg);
        } else {
            leg->m_staleFirst = true;
        }
    }
}

void CCallPoolSIP::DeleteAllMedia()
{
    for (std::uint64_t serial : SnapshotCallIdIndex())
        if (CCallSIP* leg = LiveLeg(serial))
            leg->DeleteCallMedia();
}
