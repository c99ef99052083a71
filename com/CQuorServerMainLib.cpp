/*
 * Turns the telephony layer's notifications into callbacks on the owner, and refuses on the spot
 * the requests that no host can answer. CQuorServerLib creates the CQuorServerMainLib and destroys
 * it; the engine keeps a plain pointer back, so the owner must outlive it. A notification brings a
 * 32-bit id and texts that may be null; its handler does any bookkeeping first, then calls the
 * owner with the id widened and the texts made non-null. A failed API call takes another path: its
 * error goes to the report window, which later comes back through OnErrorReport.
 */
#include "com/CQuorServerMainLib.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"
#include "telephony/CQuorTeleServerRoot.h"

namespace QuorServerSIP {

namespace {

// Swaps null for a static empty string, which keeps the promise that owner callbacks get no null
// text. Other pointers pass through uncopied, so they live only as long as the caller's buffer.
const char* Safe(const char* text)
{
    return text != nullptr ? text : "";
}

// A failed or ended registration whose reason says the user is gone.
bool UserGone(std::int32_t reason)
{
    // Only the low byte decides: 0x0101 gives 1 and counts as gone, while 0x0100 gives 0 and keeps
    // the user in the peer table. A nonzero reason alone is therefore not enough.
    return (reason & 0xFF) != 0;
}

// On the SIP-layer thread, where the engine answers subscriptions.
void RefuseSubscription(std::intptr_t subscribeId, void*, CSIPLayerExRequestData*, void*)
{
    // The id travels inside the callback's pointer-sized first argument, so nothing has to be
    // allocated or freed. Casting back to 32 bits restores it exactly, even where intptr_t is 32
    // bits wide and an id such as 0x80000001 became negative.
    QuorTeleFlatSIP::SendSubscribeStatusResponse(static_cast<std::uint32_t>(subscribeId), 403, "Forbidden");
}

}  // namespace

// --- the owner

CQuorServerLib::CQuorServerLib(const SIPLayerFactory& factory)
    : m_engine(factory ? std::make_unique<CQuorServerMainLib>(this, factory)
                       : std::make_unique<CQuorServerMainLib>(this))
{
    // Called for its side effect: this thread's string is constructed now rather than in the first
    // getter. Other threads build their own on first use.
    ResultString();
}

CQuorServerLib::~CQuorServerLib()
{
    // The engine goes while the owner it points to still exists. Any derived part of the owner is
    // already destroyed, so a callback made now would land in the empty versions below. reset()
    // clears m_engine before deleting, so Engine() must not be used from here on.
    m_engine.reset();
}

CQuorString& CQuorServerLib::ResultString()
{
    // One string per thread, shared by every CQuorServerLib used on it, so no lock is needed. A
    // pointer into it holds until the next getter on the same thread stores its result; a caller
    // that needs the text longer must copy it.
    thread_local CQuorString result;
    return result;
}

// Empty bodies rather than pure virtuals let a derived class override just the events it wants.
// The engine's own work, such as dropping a peer or refusing a transfer, does not depend on these
// callbacks, so leaving one empty does not switch it off.
void CQuorServerLib::OnRegisterUser(const char*, const char*, const char*, const char*, int, std::uint64_t) {}
void CQuorServerLib::OnRegisterUserSuccess(const char*, const char*, int, std::uint64_t) {}
void CQuorServerLib::OnRegisterUserFailed(const char*, const char*, int, std::uint64_t) {}
void CQuorServerLib::OnUnRegisterUser(const char*) {}
void CQuorServerLib::OnCallSessionCreated(std::uint64_t, int) {}
void CQuorServerLib::OnCallSessionClosed(std::uint64_t, int) {}
void CQuorServerLib::OnCallSessionConnecting(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnCallSessionFailed(std::uint64_t, int, const char*, const char*) {}
void CQuorServerLib::OnCallSessionConnected(std::uint64_t) {}
void CQuorServerLib::OnIncomingCall(std::uint64_t, const char*, const char*, const char*, int, const char*,
                                    const char*, const char*, int)
{
}
void CQuorServerLib::OnCallSessionLost(std::uint64_t) {}
void CQuorServerLib::OnCallSessionHangup(std::uint64_t) {}
void CQuorServerLib::OnCallSessionTimeout(std::uint64_t) {}
void CQuorServerLib::OnCallSessionCancelled(std::uint64_t) {}
void CQuorServerLib::OnLineRegisterTrying(const char*) {}
void CQuorServerLib::OnLineRegisterFailed(const char*, int, const char*) {}
void CQuorServerLib::OnLineRegisterSuccess(const char*) {}
void CQuorServerLib::OnLineUnRegisterTrying(const char*) {}
void CQuorServerLib::OnLineUnRegisterFailed(const char*, int, const char*) {}
void CQuorServerLib::OnLineUnRegisterSuccess(const char*) {}
// Nothing here accepts or rejects the text. HasChatListener returns true by default, so a derived
// class that leaves this body empty must also make that one return false if senders are to be
// refused at once.
void CQuorServerLib::OnChatMessageText(std::uint64_t, const char*, const char*, const char*, int, const char*,
                                       const char*, int)
{
}
void CQuorServerLib::OnChatMessageSuccess(std::uint64_t) {}
void CQuorServerLib::OnChatMessageFailed(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnChatMessageTimeout(std::uint64_t) {}
void CQuorServerLib::OnCallSessionErrorLog(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnQuorErrorLog(const char*, int, const char*) {}
void CQuorServerLib::OnServerConnectingREC(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnServerConnectedREC(std::uint64_t) {}
void CQuorServerLib::OnServerFailedREC(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnServerTimeoutREC(std::uint64_t) {}
void CQuorServerLib::OnServerHungupREC(std::uint64_t) {}
void CQuorServerLib::OnSendReqTransferCallTimeout(std::uint64_t) {}
void CQuorServerLib::OnSendReqTransferCallAccepted(std::uint64_t) {}
void CQuorServerLib::OnSendReqTransferCallFailed(std::uint64_t, int, const char*) {}
void CQuorServerLib::OnAttackDetectedScanSIP(const char*, const char*, int, int) {}
void CQuorServerLib::OnAttackDetectedFloodSIP(const char*, int, int) {}
void CQuorServerLib::OnAttackDetectedBruteForceSIP(const char*, int, const char*, int, int) {}

// --- the engine

CQuorServerMainLib::CQuorServerMainLib(CQuorServerLib* owner) : m_owner(owner) {}

// Chosen by the owner only when the factory is not empty. The base classes are built before
// m_owner is set, so no notification may be handled until this constructor has finished.
CQuorServerMainLib::CQuorServerMainLib(CQuorServerLib* owner, const SIPLayerFactory& factory)
    : CQuorServerLibPBX(factory), m_owner(owner)
{
}

// The report window goes before the layer below stops, so nothing is
// delivered to an owner that is being destroyed.
CQuorServerMainLib::~CQuorServerMainLib()
{
    // Runs in the destructor body, while m_owner and the OnErrorReport override are still in
    // place. The base classes are destroyed only afterwards, with CQuorServerLibPBX last because
    // it is declared first.
    CQuorServerEventUI::Destroy();
}

// Takes the widened id that the callbacks hand out and keeps its low 32 bits, so
// 0xFFFFFFFF80000001 finds session 0x80000001 again. The upper half is dropped without a check.
const char* CQuorServerMainLib::GetUserAgentNameCall(std::uint64_t sessionId)
{
    CQuorString& result = CQuorServerLib::ResultString();
    result = CQuorServerLibPBX::GetUserAgentNameCall(static_cast<std::uint32_t>(sessionId), 0);
    // An empty text is the only sign of failure here. The report is delivered later, from the
    // message loop, so no owner callback can overwrite the result string before it is returned.
    if (result.IsEmpty())
        ReportApiError("GetUserAgentNameCall");
    return result.GetBuffer();
}

// Reports of failed API calls reach the owner through the same callback as the layer's own errors.
// The text needs no catalogue lookup here, since it was resolved when the report was made.
void CQuorServerMainLib::OnErrorReport(const char* apiName, int code, const char* text)
{
    m_owner->OnQuorErrorLog(Safe(apiName), code, Safe(text));
}

void CQuorServerMainLib::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                        const char* fromIP, std::int32_t fromPort, std::uint32_t regId)
{
    // WidenId sign-extends: 5 stays 5, but 0x80000001 becomes 0xFFFFFFFF80000001. Code that
    // compares ids must widen or narrow both sides the same way.
    m_owner->OnRegisterUser(Safe(userName), Safe(domain), Safe(userAgent), Safe(fromIP), fromPort, WidenId(regId));
}

void CQuorServerMainLib::OnRegisterUserSuccess(const char* userName, const char* fromIP, std::int32_t fromPort,
                                               std::uint32_t regId)
{
    m_owner->OnRegisterUserSuccess(Safe(userName), Safe(fromIP), fromPort, WidenId(regId));
}

void CQuorServerMainLib::OnRegisterUserFailed(const char* userName, const char* fromIP, std::int32_t fromPort,
                                              std::uint32_t regId, std::int32_t reason)
{
    // The peer is removed before the owner is told, so a host that looks at the peer table from
    // its callback no longer finds the user. The reason itself is not passed on.
    if (UserGone(reason))
        RemovePeer(userName);
    m_owner->OnRegisterUserFailed(Safe(userName), Safe(fromIP), fromPort, WidenId(regId));
}

void CQuorServerMainLib::OnUnRegisterUser(const char* userName, std::int32_t reason)
{
    // Same order as for a failed registration: table first, callback second. With a low byte of 0
    // the peer stays, yet the owner still hears of the event.
    if (UserGone(reason))
        RemovePeer(userName);
    m_owner->OnUnRegisterUser(Safe(userName));
}

// The unnamed argument is the leg. The owner's callback has no place for it, so a host cannot tell
// which leg of the session the status belongs to; the other session events that carry a leg drop
// it too.
void CQuorServerMainLib::OnCallSessionConnecting(std::uint32_t sessionId, std::int32_t, std::int32_t statusCode,
                                                 const char* reasonPhrase)
{
    m_owner->OnCallSessionConnecting(WidenId(sessionId), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnCallSessionFailed(std::uint32_t sessionId, std::int32_t, std::int32_t statusCode,
                                             const char* reasonPhrase, const char* contact)
{
    m_owner->OnCallSessionFailed(WidenId(sessionId), statusCode, Safe(reasonPhrase), Safe(contact));
}

void CQuorServerMainLib::OnCallSessionConnected(std::uint32_t sessionId)
{
    m_owner->OnCallSessionConnected(WidenId(sessionId));
}

// Unlike a chat text, a call is passed on without asking whether anyone listens, and nothing here
// answers or refuses it.
void CQuorServerMainLib::OnIncomingCall(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                        const char* dialNo, std::int32_t fromPeerType, const char* fromPeerName,
                                        const char* userAgent, const char* fromIP, std::int32_t fromPort)
{
    m_owner->OnIncomingCall(WidenId(sessionId), Safe(callerName), Safe(callerId), Safe(dialNo), fromPeerType,
                            Safe(fromPeerName), Safe(userAgent), Safe(fromIP), fromPort);
}

void CQuorServerMainLib::OnCallSessionCreated(std::uint32_t sessionId, std::int32_t reasonCode)
{
    m_owner->OnCallSessionCreated(WidenId(sessionId), reasonCode);
}

void CQuorServerMainLib::OnCallSessionClosed(std::uint32_t sessionId, std::int32_t, std::int32_t reasonCode)
{
    m_owner->OnCallSessionClosed(WidenId(sessionId), reasonCode);
}

void CQuorServerMainLib::OnCallSessionLost(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnCallSessionLost(WidenId(sessionId));
}

void CQuorServerMainLib::OnCallSessionHangup(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnCallSessionHangup(WidenId(sessionId));
}

void CQuorServerMainLib::OnCallSessionTimeout(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnCallSessionTimeout(WidenId(sessionId));
}

void CQuorServerMainLib::OnCallSessionCancelled(std::uint32_t sessionId)
{
    m_owner->OnCallSessionCancelled(WidenId(sessionId));
}

// Line events are keyed by name rather than by a numeric id, so there is nothing to widen.
void CQuorServerMainLib::OnLineRegisterTrying(const char* lineName)
{
    m_owner->OnLineRegisterTrying(Safe(lineName));
}

void CQuorServerMainLib::OnLineRegisterFailed(const char* lineName, std::int32_t statusCode,
                                              const char* reasonPhrase)
{
    m_owner->OnLineRegisterFailed(Safe(lineName), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnLineRegisterSuccess(const char* lineName)
{
    m_owner->OnLineRegisterSuccess(Safe(lineName));
}

void CQuorServerMainLib::OnLineUnRegisterTrying(const char* lineName)
{
    m_owner->OnLineUnRegisterTrying(Safe(lineName));
}

void CQuorServerMainLib::OnLineUnRegisterFailed(const char* lineName, std::int32_t statusCode,
                                                const char* reasonPhrase)
{
    m_owner->OnLineUnRegisterFailed(Safe(lineName), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnLineUnRegisterSuccess(const char* lineName)
{
    m_owner->OnLineUnRegisterSuccess(Safe(lineName));
}

void CQuorServerMainLib::OnChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                           const char* msgText, std::int32_t fromPeerType, const char* fromPeerName,
                                           const char* fromIP, std::int32_t fromPort)
{
    // Nobody could accept or reject it: the phone hears so now rather than
    // resending until the sweep answers it.
    if (!m_owner->HasChatListener()) {
        // The layer below knows the message by its 32-bit id, so the id is used unwidened here.
        // The return matters: without it the owner would also be offered a message that has
        // already been refused.
        GetSIPLayerThread()->RejectChatMessage(chatMsgId, 480, "Temporarily Unavailable");
        return;
    }
    m_owner->OnChatMessageText(WidenId(chatMsgId), Safe(msgFrom), Safe(msgTo), Safe(msgText), fromPeerType,
                               Safe(fromPeerName), Safe(fromIP), fromPort);
}

void CQuorServerMainLib::OnChatMessageSuccess(std::uint32_t chatMsgId)
{
    m_owner->OnChatMessageSuccess(WidenId(chatMsgId));
}

void CQuorServerMainLib::OnChatMessageFailed(std::uint32_t chatMsgId, std::int32_t statusCode,
                                             const char* reasonPhrase)
{
    m_owner->OnChatMessageFailed(WidenId(chatMsgId), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnChatMessageTimeout(std::uint32_t chatMsgId)
{
    m_owner->OnChatMessageTimeout(WidenId(chatMsgId));
}

void CQuorServerMainLib::OnCallSessionErrorLog(std::uint32_t sessionId, std::int32_t, std::int32_t errorCode,
                                               const char* errorMsg)
{
    // The text is held in a named local because the owner gets a bare pointer into it, which must
    // stay valid until the callback returns. errorMsg goes in unguarded, as the helper picks
    // between it and the catalogue entry for errorCode.
    const CQuorString text = ErrorTextOrCatalog(errorCode, errorMsg);
    m_owner->OnCallSessionErrorLog(WidenId(sessionId), errorCode, text.GetBuffer());
}

void CQuorServerMainLib::OnQuorErrorLog(const char* funcName, std::int32_t errorCode, const char* errorMsg)
{
    // Only forwards the error. The last-error pair is set by OnLastError, so a later
    // ReportApiError does not pick up this code from here.
    const CQuorString text = ErrorTextOrCatalog(errorCode, errorMsg);
    m_owner->OnQuorErrorLog(Safe(funcName), errorCode, text.GetBuffer());
}

void CQuorServerMainLib::OnServerConnectingREC(std::uint32_t sessionId, std::int32_t, std::int32_t statusCode,
                                               const char* reasonPhrase)
{
    m_owner->OnServerConnectingREC(WidenId(sessionId), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnServerConnectedREC(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnServerConnectedREC(WidenId(sessionId));
}

void CQuorServerMainLib::OnServerFailedREC(std::uint32_t sessionId, std::int32_t, std::int32_t statusCode,
                                           const char* reasonPhrase)
{
    m_owner->OnServerFailedREC(WidenId(sessionId), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnServerTimeoutREC(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnServerTimeoutREC(WidenId(sessionId));
}

void CQuorServerMainLib::OnServerHungupREC(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnServerHungupREC(WidenId(sessionId));
}

void CQuorServerMainLib::OnRecvReqTransferCallBlind(std::uint32_t sessionId, std::int32_t, const char*, const char*,
                                                    const char*)
{
    // The owner is not told, and the leg and party names are not needed: the session id alone
    // selects the request to refuse.
    GetSIPLayerThread()->RejectTransferCall(sessionId);
}

void CQuorServerMainLib::OnSubscribeRequest(std::uint32_t subscribeId, const char*, const char*, std::int32_t,
                                            const char*, const char*, std::int32_t)
{
    // This handler runs on the COM thread, so the response is handed over as a callback instead of
    // being sent directly. RefuseSubscription uses just the id, hence the null last argument.
    GetSIPLayerThread()->RunCallback(false, &RefuseSubscription, static_cast<std::intptr_t>(subscribeId), nullptr);
}

// The REFER came in the first session; its rejection answers it there.
void CQuorServerMainLib::OnRecvReqTransferCallConsult(std::uint32_t sessionId, std::uint32_t, std::uint32_t,
                                                      std::int32_t, std::int32_t, std::int32_t, const char*,
                                                      const char*, const char*)
{
    GetSIPLayerThread()->RejectTransferCall(sessionId);
}

void CQuorServerMainLib::OnSendReqTransferCallTimeout(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnSendReqTransferCallTimeout(WidenId(sessionId));
}

void CQuorServerMainLib::OnSendReqTransferCallAccepted(std::uint32_t sessionId, std::int32_t)
{
    m_owner->OnSendReqTransferCallAccepted(WidenId(sessionId));
}

void CQuorServerMainLib::OnSendReqTransferCallFailed(std::uint32_t sessionId, std::int32_t, std::int32_t statusCode,
                                                     const char* reasonPhrase)
{
    m_owner->OnSendReqTransferCallFailed(WidenId(sessionId), statusCode, Safe(reasonPhrase));
}

void CQuorServerMainLib::OnAttackDetectedScanSIP(const char* reqMethod, const char* addrIP, std::int32_t addrPort,
                                                 std::int32_t addrType)
{
    m_owner->OnAttackDetectedScanSIP(Safe(reqMethod), Safe(addrIP), addrPort, addrType);
}

void CQuorServerMainLib::OnAttackDetectedFloodSIP(const char* addrIP, std::int32_t addrPort, std::int32_t addrType)
{
    m_owner->OnAttackDetectedFloodSIP(Safe(addrIP), addrPort, addrType);
}

void CQuorServerMainLib::OnAttackDetectedBruteForceSIP(const char* reqMethod, std::int32_t authFailureCount,
                                                       const char* addrIP, std::int32_t addrPort,
                                                       std::int32_t addrType)
{
    m_owner->OnAttackDetectedBruteForceSIP(Safe(reqMethod), authFailureCount, Safe(addrIP), addrPort, addrType);
}

}  // namespace QuorServerSIP
