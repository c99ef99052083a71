#pragma once
#include <cstdint>

#include "sip/server/QuorServerEventsSIP.h"

// The slots of the two interfaces below come from the event table: a row's
// Api column says which interface has it. A slot that a target leaves out
// drops its event; a Must slot every target takes.
#define QUOR_SIP_SLOT_Must(name, params, args) virtual void On##name params = 0;
#define QUOR_SIP_SLOT_Pass(name, params, args) virtual void On##name params { QuorEventFields::Unused args; }
#define QUOR_SIP_SLOT_Known QUOR_SIP_SLOT_Pass
#define QUOR_SIP_SLOT_Both QUOR_SIP_SLOT_Pass
#define QUOR_SIP_SLOT_Hand QUOR_SIP_SLOT_Pass
#define QUOR_SIP_SLOT_Poster QUOR_SIP_SLOT_Pass
#define QUOR_SIP_POSTER_SLOT(name, channel, form, node, lib, params, args, fields, api, slot)                           \
    QUOR_SIP_POSTER_HAS(api, QUOR_SIP_SLOT_Pass(name, params, args))
#define QUOR_SIP_TARGET_SLOT(name, channel, form, node, lib, params, args, fields, api, slot)                           \
    QUOR_SIP_TARGET_HAS(api, QUOR_SIP_SLOT_##api(name, params, args))

// The events that the server core posts itself, past the call-id filter of
// the event target: line registration trying, results of sent chat and
// presence requests, waves, memory recordings, standalone NOTIFYs and the
// recording-server calls. The event target's poster implements them. Called
// on the SIP server thread; texts and the WAV image are valid during the
// call only. An operation that is not implemented drops its event, as a
// detached poster does.
class IServerEventPosterSIP {
public:
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_POSTER_SLOT)

protected:
    ~IServerEventPosterSIP() = default;
};

// The event target of the SIP server object: everything the host must learn
// about leaves the server through it. The SIP server API object implements
// it (and filters the call events by the call ids the layer above knows);
// tests implement it themselves. Called on the SIP server thread; texts are
// valid during the call only. Operations that a target leaves out drop their
// event. addrType of the attack reports: 0 UDP, 1 TCP, 2 TLS. callId -1 of
// OnQuorErrorCode: the error concerns no call. replacedCallId -1 of
// OnRecvReqTransferCallConsult: no leg has the replaced dialog. enabled of
// OnDetectedDigitDTMF: the leg's detection flag for that type. status -1 of
// OnHoldCallFailed: no final answer in time. flag of OnUnRegisterUser: 0
// un-registered by the phone, 1 expired.
class IServerEventSIP {
public:
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_TARGET_SLOT)

    // The poster for the events that skip the call-id filter; none drops them.
    virtual IServerEventPosterSIP* GetEventPoster() { return nullptr; }

    // --- the events of the Other rows, in the form the core reports them.
    // Incoming chat and presence; sourceType 1 user, 2 line.
    virtual void OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                                       const char* userName, const char* firstText, const char* toUser,
                                       const char* fromUri, const char* toUri, const char* body,
                                       const char* fromIP, int fromPort)
    {
        QuorEventFields::Unused(id, kind, sourceType, lineId, userName, firstText, toUser, fromUri, toUri, body,
                                fromIP, fromPort);
    }
    // expiry: the SUBSCRIBE's Expires, -1 without one.
    virtual void OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                            const char* userName, const char* text1, const char* text2,
                                            const char* text3, const char* text4, const char* fromIP, int fromPort)
    {
        QuorEventFields::Unused(id, sourceType, expiry, lineId, userName, text1, text2, text3, text4, fromIP,
                                fromPort);
    }
    // The registrar's, with the registration id at full width. A phone
    // answered a challenge: the host decides with the registration id.
    virtual void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                                int fromPort, std::uint64_t regId)
    {
        QuorEventFields::Unused(userName, domain, userAgent, fromIP, fromPort, regId);
    }
    virtual void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId)
    {
        QuorEventFields::Unused(userName, fromIP, fromPort, regId);
    }
    // flag 1 when the record was an attached entry.
    virtual void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId,
                                      int flag)
    {
        QuorEventFields::Unused(userName, fromIP, fromPort, regId, flag);
    }

protected:
    ~IServerEventSIP() = default;
};

#undef QUOR_SIP_TARGET_SLOT
#undef QUOR_SIP_POSTER_SLOT
#undef QUOR_SIP_SLOT_Poster
#undef QUOR_SIP_SLOT_Hand
#undef QUOR_SIP_SLOT_Both
#undef QUOR_SIP_SLOT_Known
#undef QUOR_SIP_SLOT_Pass
#undef QUOR_SIP_SLOT_Must
