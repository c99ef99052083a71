#include "telephony/CQuorServerMainPBX.h"

#include <utility>

#include "telephony/CQuorServerLibPBX.h"

CQuorServerMainPBX::CQuorServerMainPBX(CQuorServerLibPBX& owner, CQuorSIPLayerExThreadUI::MainFactory factory) :
    m_owner(owner), m_events(std::make_unique<CQuorSIPLayerExEventUI>()),
    m_thread(std::make_unique<CQuorSIPLayerExThreadUI>(std::move(factory)))
{
    m_thread->SetEventObject(m_events.get());
    m_thread->Start();
}

CQuorServerMainPBX::~CQuorServerMainPBX()
{
    // The thread goes first: its end hook takes the layer below down, and
    // whatever that still posts lands in the event object, which frees it
    // undelivered when it goes next.
    m_thread.reset();
    m_events.reset();
}

// --- live sessions

void CQuorServerMainPBX::AddLiveSession(std::uint32_t sessionId, std::int32_t reasonCode)
{
    {
        std::lock_guard lock(m_liveLock);
        m_liveSessions.RemoveKey(sessionId);
        m_liveSessions.SetAtNew(sessionId);
    }
    m_owner.OnCallSessionCreated(sessionId, reasonCode);
}

void CQuorServerMainPBX::ClearLiveSessions()
{
    std::lock_guard lock(m_liveLock);
    m_liveSessions.RemoveAll();
}

std::uint32_t CQuorServerMainPBX::GetLiveSessionCount() const
{
    std::lock_guard lock(m_liveLock);
    return m_liveSessions.GetCount();
}

bool CQuorServerMainPBX::IsLiveSession(std::uint32_t sessionId) const
{
    std::lock_guard lock(m_liveLock);
    return m_liveSessions.Contains(sessionId);
}

// --- deliveries

void CQuorServerMainPBX::OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                        const char* dialNo, std::int32_t fromPeerType, const char* fromPeerName,
                                        const char* userAgent, const char* fromIP, std::int32_t fromPort)
{
    // One record gives both, so the layer above always hears of the session
    // before it hears of the call.
    AddLiveSession(sessionId, 0);
    m_owner.OnIncomingCall(sessionId, callerName, callerId, dialNo, fromPeerType, fromPeerName, userAgent, fromIP,
                           fromPort);
}

void CQuorServerMainPBX::OnCallSessionClosed(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode)
{
    // A session never created (or emptied by Initialize or UnInitialize), or
    // one already closed, is not reported again.
    if (!IsLiveSession(sessionId))
        return;
    m_owner.OnCallSessionClosed(sessionId, leg, reasonCode);
    std::lock_guard lock(m_liveLock);
    m_liveSessions.RemoveKey(sessionId);
}

void CQuorServerMainPBX::OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnDialToneStarted(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnDialToneStopped(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId)
{
    m_owner.OnPlayWaveDone(sessionId, leg, static_cast<std::uint32_t>(waveId));
}

void CQuorServerMainPBX::OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer)
{
    m_owner.OnRecordedWave(sessionId, leg, buffer);
}

// The deliveries of the Pass rows: the owner's operation of the same name,
// with the record's values.
#define QUOR_TELE_DELIVER_Pass(name, params, args)                                                                     \
    void CQuorServerMainPBX::On##name params { m_owner.On##name args; }
#define QUOR_TELE_DELIVER_Hand(name, params, args)
#define QUOR_TELE_DELIVER_Other(name, params, args)
#define QUOR_TELE_DEFINE_DELIVERY(name, code, queue, form, params, args, fields, up, pbx)                             \
    QUOR_TELE_DELIVER_##pbx(name, params, args)
QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DEFINE_DELIVERY)
#undef QUOR_TELE_DEFINE_DELIVERY
#undef QUOR_TELE_DELIVER_Other
#undef QUOR_TELE_DELIVER_Hand
#undef QUOR_TELE_DELIVER_Pass
