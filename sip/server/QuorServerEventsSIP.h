/*
 * Describes SIP server events as rows of a macro list and sorts the rows by their Api word. A user
 * hands QUOR_SIP_SERVER_EVENTS a macro with ten parameters; the list calls it once per row, and
 * that macro turns the columns it needs into a declaration, a body or nothing. The columns that
 * hold commas stand in parentheses, so that a row stays at ten arguments. The two macro families
 * after the list are the filter: an Api word has one macro in each, which either gives its text
 * back or swallows it. No code arises until a user expands the list.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorDataBlock.h"
#include "runtime/QuorEventFields.h"

// The one table of the events the SIP server core posts to the SIP-layer
// thread. Each row: name (the event operation is On<name>, its poster
// Post<name>), channel, form, node class, what the library layer does with
// it, parameters, arguments, the node fields that carry the arguments (in
// the arguments' order), what the API object does with it and where the
// telephony engine raises it. The slots of the event target and of the
// core's poster, the API object's forwarders, the poster's declarations and
// bodies, the event operations of the poster and of the library object, the
// server-thread object's forwarders, the telephony engine's forwarders and
// the tests' recorders are generated from it, so a new event is one row
// here plus whatever a layer really does with it.
//
// Channels: Direct (the receiving thread's locked queue: the registrar and
// the main road of a call) or Ordinary (its message queue).
// Forms: Value (the one id travels in the record's value; node is none) or
// Node (the arguments travel in a node of that class; fields the node does
// not take from an argument keep their defaults, such as line id -1 for a
// user's event).
// Library: Pass (the server-thread object hands the event to the library
// operation of the same name) or Hand (it does more, written beside the
// table in CQuorServerMainSIP.cpp).
// Api: how the server's event target (IServerEventSIP, implemented by the
// API object CMainServerApiSIP) hands the event on: Pass (a slot of the
// target, posted as given), Must (the same, but every target must take it),
// Known (a slot of the target, posted only for a call id the layer above
// knows), Poster (a slot of the core's own poster IServerEventPosterSIP,
// which skips the call-id filter), Both (a slot of each, posted as given),
// Hand (a slot of the target, whose forwarder is written by hand in
// CMainServerApiSIP.cpp) or Other (the target hears it in another form,
// written by hand there).
// Slot: where the telephony engine (CQuorServerExLibSIP) raises it: the
// server object of that slot (TeleMain, TeleChat, TeleRegister,
// TeleDiagnosticLog, TeleTick, TeleNotify, CallSession) as given; KnownCall
// (the call-session slot, for a call the engine holds information on);
// Line (the line slot, with the line's name in place of its id); Drop (not
// raised); or Hand (written by hand in CQuorServerExLibSIP.cpp).
// The rows keep the order of the poster's virtual event operations.
#define QUOR_SIP_SERVER_EVENTS(EV)                                                                                     \
    EV(RegisterUser, Direct, Node, CQuorEventClientRegister, Pass,                                                     \
       (const char* userName, const char* domain, const char* userAgent, const char* fromIP, int fromPort,             \
        std::uint32_t regId),                                                                                          \
       (userName, domain, userAgent, fromIP, fromPort, regId), (n.userName, n.domain, n.userAgent, n.sourceIP,         \
        n.sourcePort, n.regId), Other, TeleRegister)                                                                   \
    EV(RegisterUserSuccess, Direct, Node, CQuorEventClientRegisterSuccess, Pass,                                       \
       (const char* userName, const char* fromIP, int fromPort, std::uint32_t regId),                                  \
       (userName, fromIP, fromPort, regId), (n.userName, n.sourceIP, n.sourcePort, n.regId), Other, TeleRegister)      \
    EV(RegisterUserFailed, Direct, Node, CQuorEventClientRegisterFailed, Pass,                                         \
       (const char* userName, const char* fromIP, int fromPort, std::uint32_t regId, int flag),                        \
       (userName, fromIP, fromPort, regId, flag), (n.userName, n.sourceIP, n.sourcePort, n.regId, n.flag),             \
       Other, TeleRegister)                                                                                            \
    EV(UnRegisterUser, Direct, Node, CQuorEventClientUnRegister, Pass,                                                 \
       (const char* userName, int flag),                                                                               \
       (userName, flag), (n.userName, n.flag), Pass, TeleRegister)                                                     \
    EV(LineRegisterTrying, Ordinary, Value, none, Pass, (std::uint32_t lineId), (lineId), (), Both, Line)              \
    EV(LineRegisterFailed, Ordinary, Node, CQuorEventLineStatus, Pass,                                                 \
       (std::uint32_t lineId, int statusCode, const char* reasonPhrase),                                               \
       (lineId, statusCode, reasonPhrase), (n.lineId, n.statusCode, n.reason), Pass, Line)                             \
    EV(LineRegisterSuccess, Ordinary, Value, none, Pass, (std::uint32_t lineId), (lineId), (), Pass, Line)             \
    EV(LineUnRegisterTrying, Ordinary, Value, none, Pass, (std::uint32_t lineId), (lineId), (), Both, Line)            \
    EV(LineUnRegisterFailed, Ordinary, Node, CQuorEventLineStatus, Pass,                                               \
       (std::uint32_t lineId, int statusCode, const char* reasonPhrase),                                               \
       (lineId, statusCode, reasonPhrase), (n.lineId, n.statusCode, n.reason), Pass, Line)                             \
    EV(LineUnRegisterSuccess, Ordinary, Value, none, Pass, (std::uint32_t lineId), (lineId), (), Pass, Line)           \
    EV(IncomingCallLine, Direct, Node, CQuorEventIncomingCall, Pass,                                                   \
       (std::uint32_t callId, std::uint32_t lineId, const char* callerName, const char* callerUser,                    \
        const char* calledUser, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP,     \
        int fromPort, int remoteCrypto),                                                                               \
       (callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent, fromIP, fromPort,               \
        remoteCrypto), (n.callId, n.lineId, n.callerName, n.callerUser, n.calledUser, n.fromUri, n.toUri,              \
        n.userAgent, n.sourceIP, n.sourcePort, n.remoteCrypto), Hand, Hand)                                            \
    EV(IncomingCallUser, Direct, Node, CQuorEventIncomingCall, Pass,                                                   \
       (std::uint32_t callId, const char* userName, const char* callerName, const char* callerUser,                    \
        const char* calledUser, const char* fromUri, const char* toUri, const char* userAgent, const char* fromIP,     \
        int fromPort, int remoteCrypto),                                                                               \
       (callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent, fromIP, fromPort,             \
        remoteCrypto), (n.callId, n.userName, n.callerName, n.callerUser, n.calledUser, n.fromUri, n.toUri,            \
        n.userAgent, n.sourceIP, n.sourcePort, n.remoteCrypto), Hand, Hand)                                            \
    EV(CallCancelled, Direct, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, KnownCall)               \
    EV(DialCallConnected, Direct, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, Hand)                \
    EV(CallConnected, Direct, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, Hand)                    \
    EV(CallConnecting, Direct, Node, CQuorEventCallStatus, Pass,                                                       \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Known, KnownCall)                       \
    EV(CallFailed, Direct, Node, CQuorEventCallStatus, Pass,                                                           \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase, const char* contact),                          \
       (callId, statusCode, reasonPhrase, contact), (n.callId, n.statusCode, n.reason, n.contact), Known, CallSession) \
    EV(PlayWaveDone, Direct, Node, CQuorEventPlayWaveDone, Pass,                                                       \
       (std::uint32_t waveId, std::uint32_t callId),                                                                   \
       (waveId, callId), (n.waveId, n.callId), Poster, CallSession)                                                    \
    EV(DetectedDigitDTMF, Direct, Node, CQuorEventDetectedDigitDTMF, Pass,                                             \
       (std::uint32_t callId, int digit, int type, bool flag),                                                         \
       (callId, digit, type, flag), (n.callId, n.digit, n.type, n.flag), Known, KnownCall)                             \
    EV(CallAudioLost, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, KnownCall)             \
    EV(RecvReqTransferCallBlind, Ordinary, Node, CQuorEventTransferCall, Pass,                                         \
       (std::uint32_t callId, const char* referredByUser, const char* referToUser, const char* referTo),               \
       (callId, referredByUser, referToUser, referTo), (n.callId, n.referredByUser, n.referToUser, n.referTo),         \
       Known, CallSession)                                                                                             \
    EV(RecvReqTransferCallConsult, Ordinary, Node, CQuorEventTransferCall, Pass,                                       \
       (std::uint32_t callId, std::uint32_t replacedCallId),                                                           \
       (callId, replacedCallId), (n.callId, n.replacedCallId), Known, CallSession)                                     \
    EV(RemoteHoldCall, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, CallSession)          \
    EV(RemoteUnHoldCall, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, CallSession)        \
    EV(DialCallTimeout, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, CallSession)         \
    EV(CallTimeout, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, CallSession)             \
    EV(Timer, Ordinary, Value, none, Pass, (std::uint32_t timerId), (timerId), (), Pass, TeleTick)                     \
    EV(DiagnosticSentSIP, Ordinary, Node, CQuorEventDiagnostic, Pass,                                                  \
       (const char* text, const char* toIP, int toPort),                                                               \
       (text, toIP, toPort), (n.text, n.peerIP, n.peerPort), Must, TeleDiagnosticLog)                                  \
    EV(DiagnosticRecvSIP, Ordinary, Node, CQuorEventDiagnostic, Pass,                                                  \
       (const char* text, const char* fromIP, int fromPort),                                                           \
       (text, fromIP, fromPort), (n.text, n.peerIP, n.peerPort), Must, TeleDiagnosticLog)                              \
    EV(SendReqTransferCallTimeout, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (),                  \
       Pass, CallSession)                                                                                              \
    EV(SendReqTransferCallAccepted, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (),                 \
       Pass, CallSession)                                                                                              \
    EV(SendReqTransferCallFailed, Ordinary, Node, CQuorEventTransferCall, Pass,                                        \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Pass, CallSession)                      \
    EV(HoldCallSuccess, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Pass, CallSession)          \
    EV(HoldCallTrying, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Pass, CallSession)           \
    EV(HoldCallFailed, Ordinary, Node, CQuorEventHoldCall, Hand,                                                       \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Pass, CallSession)                      \
    EV(UnHoldCallSuccess, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Pass, CallSession)        \
    EV(UnHoldCallTrying, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Pass, CallSession)         \
    EV(UnHoldCallFailed, Ordinary, Node, CQuorEventHoldCall, Hand,                                                     \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Pass, CallSession)                      \
    EV(RecordedWave, Direct, Node, CQuorEventRecordedWaveREC, Pass,                                                    \
       (std::uint32_t callId, const CQuorDataBlock& wav),                                                              \
       (callId, wav), (n.callId, n.image), Poster, CallSession)                                                        \
    EV(ChatMessageSuccess, Ordinary, Node, CQuorEventChat, Pass,                                                       \
       (std::uint32_t chatMsgId, const char* messageText),                                                             \
       (chatMsgId, messageText), (n.id, n.firstText), Poster, Hand)                                                    \
    EV(ChatMessageTimeout, Ordinary, Node, CQuorEventChat, Pass,                                                       \
       (std::uint32_t chatMsgId, const char* messageText),                                                             \
       (chatMsgId, messageText), (n.id, n.firstText), Poster, Hand)                                                    \
    EV(ChatMessageFailed, Ordinary, Node, CQuorEventChat, Pass,                                                        \
       (std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase, const char* messageText),                   \
       (chatMsgId, statusCode, reasonPhrase, messageText), (n.id, n.statusCode, n.firstText, n.secondText),            \
       Poster, Hand)                                                                                                   \
    EV(ChatMessageTrying, Ordinary, Node, CQuorEventChat, Pass,                                                        \
       (std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase, const char* messageText),                   \
       (chatMsgId, statusCode, reasonPhrase, messageText), (n.id, n.statusCode, n.firstText, n.secondText),            \
       Poster, Drop)                                                                                                   \
    EV(ChatTypingSuccess, Ordinary, Node, CQuorEventChat, Pass,                                                        \
       (std::uint32_t chatMsgId, bool active),                                                                         \
       (chatMsgId, active), (n.id, n.active), Poster, Hand)                                                            \
    EV(ChatTypingTimeout, Ordinary, Node, CQuorEventChat, Pass,                                                        \
       (std::uint32_t chatMsgId, bool active),                                                                         \
       (chatMsgId, active), (n.id, n.active), Poster, Hand)                                                            \
    EV(ChatTypingTrying, Ordinary, Node, CQuorEventChat, Pass,                                                         \
       (std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase),                               \
       (chatMsgId, active, statusCode, reasonPhrase), (n.id, n.active, n.statusCode, n.firstText), Poster, Drop)       \
    EV(ChatTypingFailed, Ordinary, Node, CQuorEventChat, Pass,                                                         \
       (std::uint32_t chatMsgId, bool active, int statusCode, const char* reasonPhrase),                               \
       (chatMsgId, active, statusCode, reasonPhrase), (n.id, n.active, n.statusCode, n.firstText), Poster, Hand)       \
    EV(ChatMessageTextLine, Ordinary, Node, CQuorEventChatIncoming, Pass,                                              \
       (std::uint32_t chatMsgId, std::uint32_t lineId, const char* firstText, const char* toUser,                      \
        const char* fromUri, const char* toUri, const char* body, const char* fromIP, int fromPort),                   \
       (chatMsgId, lineId, firstText, toUser, fromUri, toUri, body, fromIP, fromPort), (n.id, n.lineId, n.firstText,   \
        n.toUser, n.fromUri, n.toUri, n.body, n.sourceIP, n.sourcePort), Other, Hand)                                  \
    EV(ChatMessageTextUser, Ordinary, Node, CQuorEventChatIncoming, Pass,                                              \
       (std::uint32_t chatMsgId, const char* userName, const char* firstText, const char* toUser,                      \
        const char* fromUri, const char* toUri, const char* body, const char* fromIP, int fromPort),                   \
       (chatMsgId, userName, firstText, toUser, fromUri, toUri, body, fromIP, fromPort), (n.id, n.userName,            \
        n.firstText, n.toUser, n.fromUri, n.toUri, n.body, n.sourceIP, n.sourcePort), Other, Hand)                     \
    EV(ChatTypingLine, Ordinary, Node, CQuorEventChatIncoming, Pass,                                                   \
       (std::uint32_t chatMsgId, bool active, std::uint32_t lineId, const char* firstText, const char* toUser,         \
        const char* fromUri, const char* toUri, const char* fromIP, int fromPort),                                     \
       (chatMsgId, active, lineId, firstText, toUser, fromUri, toUri, fromIP, fromPort), (n.id, n.active, n.lineId,    \
        n.firstText, n.toUser, n.fromUri, n.toUri, n.sourceIP, n.sourcePort), Other, Hand)                             \
    EV(ChatTypingUser, Ordinary, Node, CQuorEventChatIncoming, Pass,                                                   \
       (std::uint32_t chatMsgId, bool active, const char* userName, const char* firstText, const char* toUser,         \
        const char* fromUri, const char* toUri, const char* fromIP, int fromPort),                                     \
       (chatMsgId, active, userName, firstText, toUser, fromUri, toUri, fromIP, fromPort), (n.id, n.active,            \
        n.userName, n.firstText, n.toUser, n.fromUri, n.toUri, n.sourceIP, n.sourcePort), Other, Hand)                 \
    EV(SubscribeRequestLine, Ordinary, Node, CQuorEventChatIncoming, Pass,                                             \
       (std::uint32_t subscribeId, std::uint32_t lineId, int expiry, const char* text1, const char* text2,             \
        const char* text3, const char* text4, const char* fromIP, int fromPort),                                       \
       (subscribeId, lineId, expiry, text1, text2, text3, text4, fromIP, fromPort), (n.id, n.lineId, n.expiry,         \
        n.firstText, n.toUser, n.fromUri, n.toUri, n.sourceIP, n.sourcePort), Other, Hand)                             \
    EV(SubscribeRequestUser, Ordinary, Node, CQuorEventChatIncoming, Pass,                                             \
       (std::uint32_t subscribeId, const char* userName, int expiry, const char* text1, const char* text2,             \
        const char* text3, const char* text4, const char* fromIP, int fromPort),                                       \
       (subscribeId, userName, expiry, text1, text2, text3, text4, fromIP, fromPort), (n.id, n.userName, n.expiry,     \
        n.firstText, n.toUser, n.fromUri, n.toUri, n.sourceIP, n.sourcePort), Other, Hand)                             \
    EV(SubscribeSuccess, Ordinary, Value, none, Pass, (std::uint32_t subscribeId), (subscribeId), (),                  \
       Poster, TeleChat)                                                                                               \
    EV(SubscribeFailed, Ordinary, Node, CQuorEventChat, Pass,                                                          \
       (std::uint32_t subscribeId, int statusCode, const char* reasonPhrase),                                          \
       (subscribeId, statusCode, reasonPhrase), (n.id, n.statusCode, n.firstText), Poster, TeleChat)                   \
    EV(ServerConnectingREC, Ordinary, Node, CQuorEventServerRec, Pass,                                                 \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Poster, CallSession)                    \
    EV(ServerConnectedREC, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Poster, CallSession)     \
    EV(ServerFailedREC, Ordinary, Node, CQuorEventServerRec, Pass,                                                     \
       (std::uint32_t callId, int statusCode, const char* reasonPhrase),                                               \
       (callId, statusCode, reasonPhrase), (n.callId, n.statusCode, n.reason), Poster, CallSession)                    \
    EV(ServerTimeoutREC, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Poster, CallSession)       \
    EV(ServerHungupREC, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Poster, CallSession)        \
    EV(AttackDetectedScanSIP, Ordinary, Node, CQuorEventAttackDetectedSIP, Pass,                                       \
       (const char* reqMethod, const char* addrIP, int addrPort, int addrType),                                        \
       (reqMethod, addrIP, addrPort, addrType), (n.method, n.addrIP, n.addrPort, n.addrType), Pass, TeleMain)          \
    EV(AttackDetectedFloodSIP, Ordinary, Node, CQuorEventAttackDetectedSIP, Pass,                                      \
       (const char* addrIP, int addrPort, int addrType),                                                               \
       (addrIP, addrPort, addrType), (n.addrIP, n.addrPort, n.addrType), Pass, TeleMain)                               \
    EV(AttackDetectedBruteForceSIP, Ordinary, Node, CQuorEventAttackDetectedSIP, Pass,                                 \
       (const char* reqMethod, int authFailureCount, const char* addrIP, int addrPort, int addrType),                  \
       (reqMethod, authFailureCount, addrIP, addrPort, addrType), (n.method, n.failureCount, n.addrIP, n.addrPort,     \
        n.addrType), Pass, TeleMain)                                                                                   \
    EV(CallHangup, Direct, Value, none, Pass, (std::uint32_t callId), (callId), (), Known, Hand)                       \
    EV(CallClosed, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Pass, KnownCall)                 \
    EV(CallRemoved, Ordinary, Value, none, Pass, (std::uint32_t callId), (callId), (), Hand, Hand)                     \
    EV(SendNotifyMsgSuccess, Ordinary, Value, none, Pass, (std::uint32_t notifyId), (notifyId), (),                    \
       Poster, TeleNotify)                                                                                             \
    EV(SendNotifyMsgFailed, Ordinary, Node, CQuorEventSendNotifyMsg, Pass,                                             \
       (std::uint32_t notifyId, int statusCode, const char* reasonPhrase),                                             \
       (notifyId, statusCode, reasonPhrase), (n.notifyId, n.statusCode, n.reason), Poster, TeleNotify)                 \
    EV(QuorErrorCode, Ordinary, Node, CQuorEventQuorErrorCode, Pass,                                                   \
       (std::uint32_t callId, int errorCode, const char* errorText),                                                   \
       (callId, errorCode, errorText), (n.callId, n.errorCode, n.errorText), Must, Hand)

// The rows whose event the target (IServerEventSIP) has a slot for, and
// those the core's poster (IServerEventPosterSIP) has: QUOR_SIP_TARGET_HAS(api,
// text) is text for the first, QUOR_SIP_POSTER_HAS(api, text) for the second.
#define QUOR_SIP_TARGET_HAS(api, ...) QUOR_SIP_TARGET_HAS_##api(__VA_ARGS__)
// Three rows carry this word: DiagnosticSentSIP, DiagnosticRecvSIP and QuorErrorCode.
// QUOR_SIP_SLOT_Must builds their text, so the first becomes virtual void
// OnDiagnosticSentSIP(const char* text, const char* toIP, int toPort) = 0. A class that leaves out
// one of the three stays abstract and cannot be created, so moving another row to Must stops the
// build of each target that lacks the operation. The callId of QuorErrorCode is unsigned: the -1
// for no call arrives as 4294967295, and a test for less than zero is never true.
#define QUOR_SIP_TARGET_HAS_Must(...) __VA_ARGS__
// UnRegisterUser comes through here as virtual void OnUnRegisterUser(const char* userName, int
// flag), with a body that only names its arguments as unused. Because of that body a new Pass row
// compiles against targets that do not know it yet, but its event is then lost there without a
// message. When the parameters of a row change, an older function in a target no longer overrides
// the slot; the compiler reports this only if the function is marked override.
#define QUOR_SIP_TARGET_HAS_Pass(...) __VA_ARGS__
// The interface looks the same for Known as for Pass, since QUOR_SIP_SLOT_Known is an alias of
// QUOR_SIP_SLOT_Pass. The word stays separate because the check of the call id belongs to the
// forwarder, not to the slot. Each Known row has callId as its first parameter, such as
// DetectedDigitDTMF with callId, digit, type and flag; a new row needs such an id, or there is
// nothing to look up. Changing a row from Known to Pass therefore compiles without complaint and
// still changes which events get through.
#define QUOR_SIP_TARGET_HAS_Known(...) __VA_ARGS__
// Two rows use Both: LineRegisterTrying and LineUnRegisterTrying. This macro gives them their slot
// in the target, and its partner in the poster family gives them the second one. Neither interface
// derives from the other, so the two OnLineRegisterTrying functions are separate, and a call to
// one does not reach the other by itself. A class that derived from both interfaces would override
// the two with a single function, as their signatures are equal.
#define QUOR_SIP_TARGET_HAS_Both(...) __VA_ARGS__
// Three rows have Hand as their Api word: IncomingCallLine, IncomingCallUser and CallRemoved. The
// same word also occurs in the library and slot columns, which this filter does not look at:
// HoldCallFailed is Hand for the library but Pass for the Api, so it goes through the Pass macro,
// and CallConnected is Hand in the last column but Known here. The slot is still generated, with
// an empty default body, so a change to the parameters of a row alters it at once and the
// forwarder written by hand has to follow.
#define QUOR_SIP_TARGET_HAS_Hand(...) __VA_ARGS__
// The empty replacement keeps the row out of the target. For PlayWaveDone the argument is first
// expanded to a whole slot by QUOR_SIP_SLOT_Poster and then thrown away, leaving no token behind,
// not even a semicolon. IServerEventSIP therefore has no OnPlayWaveDone. Code that holds a target
// reaches the event through GetEventPoster, whose default returns a null pointer, so the result
// has to be tested before use.
#define QUOR_SIP_TARGET_HAS_Poster(...)
// Dropping the text is what lets the class compile: no QUOR_SIP_SLOT_Other is defined, so that
// name would stay in the class body as it stands if it were given back. Nine rows use the word.
// The three registrar rows have slots of the same names, declared by hand with a 64-bit regId
// where the row has 32 bits. The six chat and subscribe rows have no slots of their own names; the
// target has OnChatMessageIncoming and OnSubscribeRequestIncoming, where sourceType tells a user
// from a line.
#define QUOR_SIP_TARGET_HAS_Other(...)
// The choice takes two steps: the ## operator joins the prefix and the Api word, and the
// preprocessor then finds the joined name and calls it. With Both, the call becomes
// QUOR_SIP_POSTER_HAS_Both(text) and then text. A word without a macro here stays in the class as
// an unknown name and stops the build, so a new Api word needs a line in both families. The words
// themselves, such as Pass or Must, must not be macros where the list is expanded, or a different
// name is joined. The variadic parameter lets text with bare commas through whole.
#define QUOR_SIP_POSTER_HAS(api, ...) QUOR_SIP_POSTER_HAS_##api(__VA_ARGS__)
// PlayWaveDone comes out as virtual void OnPlayWaveDone(std::uint32_t waveId, std::uint32_t
// callId) with an empty default. QUOR_SIP_POSTER_SLOT asks for QUOR_SIP_SLOT_Pass by name and not
// by the word of the row, so a slot of the poster is never pure and an implementer may leave it
// out. The first argument of these rows differs in meaning: it is a waveId, chatMsgId,
// subscribeId, notifyId or callId. Code that treats the first argument of a Poster row as a call
// id would thus compare unlike numbers.
#define QUOR_SIP_POSTER_HAS_Poster(...) __VA_ARGS__
// This is the second copy of the slot for the two Both rows. The list is expanded once in each
// interface, and both times the signature comes from the same parameter column, so the two
// declarations of OnLineRegisterTrying cannot drift apart. Their default bodies agree as well,
// because QUOR_SIP_SLOT_Both is an alias of the slot macro that the poster uses. With an empty
// replacement here the poster would lose both operations, and an implementer that marks them
// override would no longer compile.
#define QUOR_SIP_POSTER_HAS_Both(...) __VA_ARGS__
// The duty to implement an event exists in the target alone. Were the text given back here, it
// would not even be pure, since the poster builds its slots with QUOR_SIP_SLOT_Pass: an
// implementer could miss OnQuorErrorCode and nobody would be told. Left empty, the three Must
// events have one road through these interfaces, and it is the one where the compiler insists on a
// receiver.
#define QUOR_SIP_POSTER_HAS_Must(...)
// Two macros with Pass in their names meet at this point and do different work. QUOR_SIP_SLOT_Pass
// builds the text of a slot, and the poster uses it for each row whatever its Api word; this one
// looks at the word and decides whether that text survives. For UnRegisterUser a finished slot
// goes in and nothing comes out, so the poster has no OnUnRegisterUser.
#define QUOR_SIP_POSTER_HAS_Pass(...)
// This has to stay empty because the poster works without the call-id filter: a slot here would
// give a Known event a second road on which its id is not checked. OnCallFailed, for example,
// exists in the target only, and a call to it through an IServerEventPosterSIP pointer does not
// compile. Renaming the word of a row to Both would open that road and also drop the check on the
// first one, since Both rows are posted as given.
#define QUOR_SIP_POSTER_HAS_Known(...)
// The work done by hand sits behind the slot of the target, so these rows need no second slot. The
// size of a row does not matter to the filter: IncomingCallLine brings eleven parameters and a
// node, CallRemoved a single id in the value of the record, and both vanish here in the same way.
// Channel and form are not looked at either.
#define QUOR_SIP_POSTER_HAS_Hand(...)
// Other is the one word that both families drop, so its nine rows add nothing to either interface.
// They still belong in the list, because a user that expands it without these filters gets them
// like the rest. A changed parameter in ChatMessageTextLine, say a new type for fromPort, thus
// reaches such users by itself, but not OnChatMessageIncoming, which is written out in
// IServerEventSIP and has to be changed there.
#define QUOR_SIP_POSTER_HAS_Other(...)
