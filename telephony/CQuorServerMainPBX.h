#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/CQuorHash.h"
#include "telephony/CQuorSIPLayerExEventUI.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "telephony/ISIPLayerExEvents.h"

class CQuorServerLibPBX;

// What a PBX object owns: its SIP-layer thread, its event object and the set
// of live sessions. Nothing of it is process-wide, so two PBX objects side by
// side never see each other's callbacks or records.
//
// The deliveries (ISIPLayerExEvents) run on the event window's thread and
// raise the owner's event operations; 105 and 175 keep the live-session set.
// The SIP-layer thread posts its events straight to the event object, which
// request 100 hands it as the sink.
class CQuorServerMainPBX final : public ISIPLayerExEvents {
public:
    static constexpr std::uint32_t kLiveSessionBuckets = 8192;

    CQuorServerMainPBX(CQuorServerLibPBX& owner, CQuorSIPLayerExThreadUI::MainFactory factory);
    ~CQuorServerMainPBX() override;

    CQuorSIPLayerExThreadUI& Thread() { return *m_thread; }
    CQuorSIPLayerExEventUI& EventObject() { return *m_events; }

    // Enters the id (once, whatever was there) and raises
    // OnCallSessionCreated(id, reason).
    void AddLiveSession(std::uint32_t sessionId, std::int32_t reasonCode);
    void ClearLiveSessions();
    std::uint32_t GetLiveSessionCount() const;
    bool IsLiveSession(std::uint32_t sessionId) const;

    // --- deliveries: one per row of the event table, then the recorded wave
#define QUOR_TELE_DECLARE_DELIVERY(name, code, queue, form, params, args, fields, up, pbx)                            \
    void On##name params override;
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_DELIVERY)
#undef QUOR_TELE_DECLARE_DELIVERY
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) override;

private:
    CQuorServerLibPBX& m_owner;
    // The API thread and the window thread are one in the component; the
    // lock lets a test or another host keep them apart. Never held while an
    // owner operation runs.
    mutable std::mutex m_liveLock;
    CQuorHash<std::uint32_t> m_liveSessions{kLiveSessionBuckets};
    // Made before the thread: it is the error sink from the start, and the
    // thread's deferred callbacks go through it.
    std::unique_ptr<CQuorSIPLayerExEventUI> m_events;
    std::unique_ptr<CQuorSIPLayerExThreadUI> m_thread;
};
