#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/ISIPLayerExRequests.h"
#include "telephony/SIPLayerExEventTable.h"

class CQuorSIPLayerExEventUI;
class CQuorMainSIP;
class CQuorChatSIP;
class CQuorRegisterSIP;
class CQuorCallSIP;
class CQuorCallMain;
class CQuorPlayCall;
class CQuorRecordCall;
class CQuorLineSIP;
class CQuorDiagnosticLog;
class CQuorTick;
class CQuorHoldCall;
class CQuorTransferCall;
class CQuorDigitDTMF;
class CQuorDialTone;
class CQuorServerREC;
class CQuorNotifySIP;

// The root of the telephony layer on the SIP-layer thread. It owns the
// sixteen adapters over the telephony objects and has two faces: the request
// operations that the SIP-layer thread runs, each handed to its adapter (or
// straight to the engine) with the failing object's error kept for request
// 102; and the event operations the adapters call, each posted to the event
// object that request 100 handed over.
//
// SIP-layer thread only: it is built by the thread's start hook and deleted
// by its end hook, and the adapters below it are never shared.
class CSIPLayerExMain final : public ISIPLayerExRequests {
public:
    CSIPLayerExMain();
    ~CSIPLayerExMain() override;
    CSIPLayerExMain(const CSIPLayerExMain&) = delete;
    CSIPLayerExMain& operator=(const CSIPLayerExMain&) = delete;

    // --- requests
#define QUOR_TELE_DECLARE_REQUEST(name, code, answer, params, args, fields, caller, main)                              \
    QUOR_SIP_LAYER_ANSWER(answer) name params override;
    QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_DECLARE_REQUEST)
#undef QUOR_TELE_DECLARE_REQUEST
    void CloseNetwork(std::int32_t transport) override;
    void CryptoMediaNONE(bool forced) override;
    void CryptoMediaSDP(bool forced) override;
    void SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm) override;
    bool SetRecordFormat(std::int32_t format) override;

    // --- events, from the adapters: each posts its record; false when there
    // is no event object yet or the post failed.
    // One a poster of the event object: the rows of the Post form in
    // telephony/SIPLayerExEventTable.h, the closing event and the recorded
    // wave.
#define QUOR_SIP_LAYER_EVENT_Post(name, params) bool On##name params;
#define QUOR_SIP_LAYER_EVENT_Relay(name, params)
#define QUOR_SIP_LAYER_DECLARE_EVENT(name, code, queue, form, params, args, fields, up, pbx)                           \
    QUOR_SIP_LAYER_EVENT_##form(name, params)
    QUOR_SIP_LAYER_EVENTS(QUOR_SIP_LAYER_DECLARE_EVENT)
#undef QUOR_SIP_LAYER_DECLARE_EVENT
#undef QUOR_SIP_LAYER_EVENT_Relay
#undef QUOR_SIP_LAYER_EVENT_Post
    bool OnCallSessionClosing(std::uint32_t sessionId, std::int32_t leg, std::int32_t reasonCode);
    bool OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const std::uint8_t* bufferData,
                        std::int32_t bufferLength);

    // Set while the adapters exist; clear only inside a rebuild or the
    // destructor.
    bool IsBuilt() const { return m_built; }
    CQuorSIPLayerExEventUI* GetEventSink() const { return m_eventSink; }

private:
    void Build();
    void Destroy();

    // The failing object's error number becomes the layer's; success leaves
    // the last failure's number in place for request 102.
    template <class Target>
    bool Kept(bool ok, const Target& target);
    template <class Target>
    std::int32_t KeptId(std::uint32_t id, const Target& target);
    template <class Target>
    std::int32_t KeptNumber(std::int32_t number, const Target& target);
    template <class Target>
    CQuorString KeptText(CQuorString text, const Target& target);

    std::unique_ptr<CQuorMainSIP> m_mainSIP;
    std::unique_ptr<CQuorChatSIP> m_chatSIP;
    std::unique_ptr<CQuorRegisterSIP> m_registerSIP;
    std::unique_ptr<CQuorCallSIP> m_callSIP;
    std::unique_ptr<CQuorCallMain> m_callMain;
    std::unique_ptr<CQuorPlayCall> m_playCall;
    std::unique_ptr<CQuorRecordCall> m_recordCall;
    std::unique_ptr<CQuorLineSIP> m_lineSIP;
    std::unique_ptr<CQuorDiagnosticLog> m_diagnosticLog;
    std::unique_ptr<CQuorTick> m_tick;
    std::unique_ptr<CQuorHoldCall> m_holdCall;
    std::unique_ptr<CQuorTransferCall> m_transferCall;
    std::unique_ptr<CQuorDigitDTMF> m_digitDTMF;
    std::unique_ptr<CQuorDialTone> m_dialTone;
    CQuorSIPLayerExEventUI* m_eventSink = nullptr;
    std::unique_ptr<CQuorServerREC> m_serverREC;
    std::unique_ptr<CQuorNotifySIP> m_notifySIP;
    std::int32_t m_lastError = 0;
    bool m_built = false;
};
