#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "sip/server/QuorServerEventsSIP.h"
#include "sip/server/QuorServerOperationsSIP.h"

class CQuorServerMainSIP;

// The public face of the SIP server core. The layer above derives from it,
// constructs it on the thread that is to receive the events (a framework
// thread), drives the server through its operations and hears everything
// the server reports through the event operations below.
//
// Constructing it starts the server thread with the server on it; the
// server itself starts with Initialize. Each operation blocks the calling
// thread only while the server thread runs it and returns its result; an
// operation before Initialize fails with the server's "not started" error.
// Events arrive on the constructing thread, one at a time, from its loop;
// the server never waits for them, so an event operation may call any
// operation of this object. Constructed and destroyed on the same thread;
// destruction needs no UnInitialize.
class CQuorServerLibSIP {
public:
    CQuorServerLibSIP();
    virtual ~CQuorServerLibSIP();
    CQuorServerLibSIP(const CQuorServerLibSIP&) = delete;
    CQuorServerLibSIP& operator=(const CQuorServerLibSIP&) = delete;

#define QUOR_SIP_DECLARE_LIB(name, kind, queue, caller, api, params, args) \
    QUOR_SIP_IF_LIB(caller, QUOR_SIP_RESULT(kind) name params;)
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_LIB)
#undef QUOR_SIP_DECLARE_LIB

    // OpenNetwork with transport 0, 1 and 2. The certificate is PEM text or
    // a file path; empty uses the built-in identity.
    bool OpenNetworkUDP(const char* listenIP, int listenPort);
    bool OpenNetworkTCP(const char* listenIP, int listenPort);
    bool OpenNetworkTLS(const char* listenIP, int listenPort, const char* certificate);

    // Chat answers and messages: RespondChatMessage and SendChatMessage in
    // the forms the layer above uses. active 1 is an active isComposing,
    // any other value an idle one. Sending yields the chat message id or -1.
    bool AcceptChatMessage(std::uint32_t chatMsgId);
    bool RejectChatMessage(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase);
    std::uint32_t SendChatMessageTextLine(std::uint32_t lineId, const char* msgFrom, const char* msgTo,
                                          const char* msgText);
    std::uint32_t SendChatMessageTextUser(const char* msgFrom, const char* msgTo, const char* msgText);
    std::uint32_t SendChatMessageTypingLine(int active, std::uint32_t lineId, const char* msgTo);
    std::uint32_t SendChatMessageTypingUser(int active, const char* msgFrom, const char* msgTo);

    // The call operations that take a codec list: only the G.711 digits of
    // the text reach the server. The dials yield the new call id or -1.
    bool AcceptCall(std::uint32_t callId, const char* codecList, std::uint32_t timeoutWord, const char* pipeName);
    std::uint32_t DialCallLine(std::uint32_t lineId, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecList,
                               std::uint32_t timeoutWord);
    std::uint32_t DialCallUser(const char* userName, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* text6, const char* codecList,
                               std::uint32_t timeoutWord);
    bool ReInviteCall(std::uint32_t callId, const char* fromDisplay, const char* fromUser, const char* codecList,
                      int direction, std::uint32_t timeoutWord);
    // HoldCall with the hold flag set and cleared.
    bool HoldCall(std::uint32_t callId);
    bool UnHoldCall(std::uint32_t callId);

    // GetCallCodecList of the leg's own list and of the remote offer's.
    CQuorString GetCallCodecListLocal(std::uint32_t callId);
    CQuorString GetCallCodecListRemote(std::uint32_t callId);

    // The process-wide count of call legs; runs on the calling thread.
    static std::uint32_t GetCallCount();

protected:
    // For tests: a library object over a server-thread object of their own.
    explicit CQuorServerLibSIP(std::unique_ptr<CQuorServerMainSIP> main);

    // The server-thread object, for the operations the layer above runs
    // itself (CloseNetwork, UnInitialize, GetSessionNameSDP, ...). Same
    // thread rules as the operations here.
    CQuorServerMainSIP& GetServerThread() { return *m_main; }

    // --- events, on the constructing thread; texts and the WAV image are
    // valid during the call only. ids are unsigned 32-bit.
    // remoteCrypto: -1 unknown, 0 no SDES offer, 1 SDES offered.
    // replacedCallId 0xFFFFFFFF (-1) when no leg has the replaced dialog.
    // After OnCallRemoved the id is no longer valid. OnQuorErrorCode with
    // callId 0xFFFFFFFF (-1): the error concerns no call.
#define QUOR_SIP_DECLARE_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                        \
    virtual void On##name params = 0;
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DECLARE_EVENT)
#undef QUOR_SIP_DECLARE_EVENT
    // A hold or unhold without a final answer in time; statusCode is -1.
    virtual void OnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;
    virtual void OnUnHoldCallTimeout(std::uint32_t callId, int statusCode, const char* reasonPhrase) = 0;

private:
    friend class CQuorServerMainSIP;             // delivers the events
    std::unique_ptr<CQuorServerMainSIP> m_main;
};
