/*
 * Carries calls from the server core's objects up to the CMainServerSIP bound to the calling
 * thread. The shared state is one thread-local pointer, which SetCurrentServer must set before an
 * up-call can have an effect. Services return the server's answer, notifications go to the
 * server's method of the same name, and the Post methods skip the server's own methods and go to
 * its event poster. Where a call ends or fails, the leg's media is deleted between the null tests
 * and the notification.
 */
#include "sip/server/CMainHandleSIP.h"

#include "sip/message/CMsgSIP.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/IServerEventSIP.h"

namespace {
// Each thread has its own slot and it starts null. A call made on another thread therefore finds
// no server and is dropped, and does not run server code beside the server's own thread.
thread_local CMainServerSIP* t_currentServer = nullptr;

// Null covers two cases, a thread without a server and a server whose GetEventPoster gives null,
// so the Post methods need only one test. The pointer is fetched anew for each post and not kept.
IServerEventPosterSIP* Poster()
{
    CMainServerSIP* server = t_currentServer;
    return server ? server->GetEventPoster() : nullptr;
}
} // namespace

// Overwrites the slot without looking at its old value, so a thread can serve one server at a
// time: a second one set here takes over the up-calls of the first. Null unbinds the thread.
void CMainHandleSIP::SetCurrentServer(CMainServerSIP* server)
{
    t_currentServer = server;
}

CMainServerSIP* CMainHandleSIP::GetCurrentServer()
{
    return t_currentServer;
}

// Accepts null because OnQuorErrorCode passes its leg on untested; the other callers have tested
// theirs already.
void CMainHandleSIP::DeleteMedia(CCallSIP* leg)
{
    if (leg)
        leg->DeleteCallMedia();
}

// ---------------------------------------------------------------- services

bool CMainHandleSIP::ConfirmCallEnd(CCallSIP* leg)
{
    CMainServerSIP* server = t_currentServer;
    // The pool is not asked about a null leg. True means only that the confirmation reached the
    // pool, since no result of ConfirmEnd is looked at.
    if (!server || !leg)
        return false;
    server->GetCallPool().ConfirmEnd(leg);
    return true;
}

bool CMainHandleSIP::CloseCall(std::uint32_t callId)
{
    CMainServerSIP* server = t_currentServer;
    // Without a server the result is false and no error code is stored, as there is no server to
    // hold one.
    return server && server->CloseCall(callId);
}

CUserSIP* CMainHandleSIP::FindRegisteredUser(const char* loginName, const CPeerAddrSIP& peer)
{
    CMainServerSIP* server = t_currentServer;
    // Matches the login name together with the peer address, so the same name arriving from
    // another address is not taken for this registration. FindUser goes by the name alone.
    return server ? server->GetUserPool().FindRegistered(loginName, peer) : nullptr;
}

CUserSIP* CMainHandleSIP::FindUser(const char* name)
{
    CMainServerSIP* server = t_currentServer;
    return server ? server->GetUserPool().FindUser(name) : nullptr;
}

bool CMainHandleSIP::ClassifySource(const CMsgSIP& request, CUserSIP*& user, CLineSIP*& line, int& sourceType,
                                    bool* scanCounted)
{
    // The three outputs are reset before the server test, so a caller that gets false for want of
    // a server still reads null, null and kSourceNone. scanCounted is not touched here: without a
    // server it keeps the value the caller gave it.
    user = nullptr;
    line = nullptr;
    sourceType = CMainServerSIP::kSourceNone;
    CMainServerSIP* server = t_currentServer;
    return server && server->ClassifySource(request, user, line, sourceType, scanCounted);
}

void CMainHandleSIP::AuthFailure(const CMsgSIP& request)
{
    if (CMainServerSIP* server = t_currentServer)
        server->AuthFailure(request);
}

void CMainHandleSIP::AuthSuccess(const CMsgSIP& request)
{
    if (CMainServerSIP* server = t_currentServer)
        server->AuthSuccess(request);
}

bool CMainHandleSIP::RefreshRegistered(CUserSIP* user, const CPeerAddrSIP& peer, int expiry)
{
    CMainServerSIP* server = t_currentServer;
    // The null first argument goes with a refresh that brings no REGISTER of its own. The order of
    // the tests matters: the pool is reached only once both the server and the user are known to
    // exist.
    return server && user && server->GetUserPool().SetRegistered(nullptr, user, peer, expiry);
}

// ---------------------------------------------------------------- registrar and line notifications

void CMainHandleSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                    const CPeerAddrSIP& peer, std::uint64_t regId)
{
    // The user comes as text and not as a CUserSIP, so there is no user to test. The three
    // registrar calls that follow take the user object and drop the event when it is null.
    if (CMainServerSIP* server = t_currentServer)
        server->OnRegisterUser(userName, domain, userAgent, peer, regId);
}

void CMainHandleSIP::OnRegisterUserFailed(CUserSIP* user, const CPeerAddrSIP& peer, std::uint64_t regId)
{
    if (CMainServerSIP* server = t_currentServer; server && user)
        server->OnRegisterUserFailed(user, peer, regId);
}

void CMainHandleSIP::OnRegisterUserSuccess(const CMsgSIP& request, CUserSIP* user, const CPeerAddrSIP& peer,
                                           std::uint64_t regId, int expiry)
{
    if (CMainServerSIP* server = t_currentServer; server && user)
        server->OnRegisterUserSuccess(request, user, peer, regId, expiry);
}

void CMainHandleSIP::OnUnRegisterUser(CUserSIP* user, int flag)
{
    if (CMainServerSIP* server = t_currentServer; server && user)
        server->OnUnRegisterUser(user, flag);
}

void CMainHandleSIP::OnLineRegisterFailed(std::uint32_t lineId, int status, const char* reason)
{
    // Line events carry the id and not a CLineSIP pointer. Nothing here checks that the line still
    // exists, so the id may be that of a line removed meanwhile.
    if (CMainServerSIP* server = t_currentServer)
        server->OnLineRegisterFailed(lineId, status, reason);
}

void CMainHandleSIP::OnLineRegisterSuccess(std::uint32_t lineId)
{
    if (CMainServerSIP* server = t_currentServer)
        server->OnLineRegisterSuccess(lineId);
}

void CMainHandleSIP::OnLineUnRegisterFailed(std::uint32_t lineId, int status, const char* reason)
{
    if (CMainServerSIP* server = t_currentServer)
        server->OnLineUnRegisterFailed(lineId, status, reason);
}

void CMainHandleSIP::OnLineUnRegisterSuccess(std::uint32_t lineId)
{
    if (CMainServerSIP* server = t_currentServer)
        server->OnLineUnRegisterSuccess(lineId);
}

// ---------------------------------------------------------------- call notifications

void CMainHandleSIP::OnCallTimeout(CCallSIP* leg)
{
    // Media is deleted only when both the server and the leg exist; on a thread without a server
    // the leg's media is left as it is. The leg is not touched after the server call, so the
    // notification may change its state freely.
    if (CMainServerSIP* server = t_currentServer; server && leg) {
        DeleteMedia(leg);
        server->OnCallTimeout(leg);
    }
}

void CMainHandleSIP::OnCallConnected(CCallSIP* leg)
{
    // The call goes on after this event, so its media stays. The same holds for the connecting,
    // hold and transfer notifications.
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnCallConnected(leg);
}

void CMainHandleSIP::OnCallAudioLost(std::uint32_t callId)
{
    // Only the id is given, so this up-call has no leg whose media it could delete.
    if (CMainServerSIP* server = t_currentServer)
        server->OnCallAudioLost(callId);
}

void CMainHandleSIP::OnQuorErrorCode(CCallSIP* leg, std::uint32_t callId, int code, const char* text)
{
    // The leg is optional, unlike in the other media-first calls: with a null leg and callId -1,
    // which arrives as 4294967295, the error is still reported. The leg and the id are not
    // compared, so a caller that gives both must give a matching pair.
    if (CMainServerSIP* server = t_currentServer) {
        DeleteMedia(leg);
        server->OnQuorErrorCode(callId, code, text);
    }
}

bool CMainHandleSIP::OnCallClosed(CCallSIP* leg, int reason)
{
    CMainServerSIP* server = t_currentServer;
    // This false looks the same to the caller as the server's false for a leg that was not removed
    // at once.
    if (!server || !leg)
        return false;
    DeleteMedia(leg);
    return server->OnCallClosed(leg, reason);
}

void CMainHandleSIP::OnCallRemoved(CCallSIP* leg)
{
    // Deletes no media, unlike the up-calls that report the end of a call.
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnCallRemoved(leg);
}

void CMainHandleSIP::OnDetectedDigitDTMF(std::uint32_t callId, int digit, int type)
{
    if (CMainServerSIP* server = t_currentServer)
        server->OnDetectedDigitDTMF(callId, digit, type);
}

void CMainHandleSIP::OnDialCallConnected(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnDialCallConnected(leg);
}

void CMainHandleSIP::OnCallConnecting(CCallSIP* leg, int status, const char* reason)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnCallConnecting(leg, status, reason);
}

void CMainHandleSIP::OnCallFailed(CCallSIP* leg, int status, const char* reason, const char* contact)
{
    // Status, reason and contact are passed as given. The media goes before the server call, since
    // what the server does with the leg in OnCallFailed is outside this method's control.
    if (CMainServerSIP* server = t_currentServer; server && leg) {
        DeleteMedia(leg);
        server->OnCallFailed(leg, status, reason, contact);
    }
}

void CMainHandleSIP::OnDialCallTimeout(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg) {
        DeleteMedia(leg);
        server->OnDialCallTimeout(leg);
    }
}

void CMainHandleSIP::OnCallHangup(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg) {
        DeleteMedia(leg);
        server->OnCallHangup(leg);
    }
}

void CMainHandleSIP::OnHoldCallFailed(CCallSIP* leg, int status, const char* reason)
{
    // A hold that fails does not end the call, so the leg keeps its media.
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnHoldCallFailed(leg, status, reason);
}

void CMainHandleSIP::OnUnHoldCallFailed(CCallSIP* leg, int status, const char* reason)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnUnHoldCallFailed(leg, status, reason);
}

void CMainHandleSIP::OnRemoteHoldCall(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnRemoteHoldCall(leg);
}

void CMainHandleSIP::OnRemoteUnHoldCall(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnRemoteUnHoldCall(leg);
}

void CMainHandleSIP::OnIncomingCall(CCallSIP* leg, const CMsgSIP& request, int sourceType, const char* userName,
                                    std::uint32_t lineId, const char* callerName, const char* callerUser,
                                    const char* calledUser, const char* fromUri, const char* toUri,
                                    const char* userAgent, int remoteCrypto)
{
    // Both userName and lineId are always passed; sourceType tells the server which of the two
    // counts. The texts are pointers handed through without a copy, so they must stay valid until
    // the server call returns.
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnIncomingCall(leg, request, sourceType, userName, lineId, callerName, callerUser, calledUser,
                               fromUri, toUri, userAgent, remoteCrypto);
}

void CMainHandleSIP::OnCallCancelled(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg) {
        DeleteMedia(leg);
        server->OnCallCancelled(leg);
    }
}

void CMainHandleSIP::OnHoldCallSuccess(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnHoldCallSuccess(leg);
}

void CMainHandleSIP::OnUnHoldCallSuccess(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnUnHoldCallSuccess(leg);
}

void CMainHandleSIP::OnHoldCallTrying(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnHoldCallTrying(leg);
}

void CMainHandleSIP::OnUnHoldCallTrying(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnUnHoldCallTrying(leg);
}

void CMainHandleSIP::OnSendReqTransferCallAccepted(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnSendReqTransferCallAccepted(leg);
}

void CMainHandleSIP::OnSendReqTransferCallTimeout(CCallSIP* leg)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnSendReqTransferCallTimeout(leg);
}

void CMainHandleSIP::OnSendReqTransferCallFailed(CCallSIP* leg, int status, const char* reason)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnSendReqTransferCallFailed(leg, status, reason);
}

void CMainHandleSIP::OnRecvReqTransferCallConsult(CCallSIP* leg, const char* replacedSipCallId, const char* toTag,
                                                  const char* fromTag)
{
    // The three texts have the same type, so swapping the two tags compiles without a warning and
    // names a different dialog. Keep the order Call-ID, to-tag, from-tag.
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnRecvReqTransferCallConsult(leg, replacedSipCallId, toTag, fromTag);
}

void CMainHandleSIP::OnRecvReqTransferCallBlind(CCallSIP* leg, const char* referredByUser, const char* referToUser,
                                                const char* referTo)
{
    if (CMainServerSIP* server = t_currentServer; server && leg)
        server->OnRecvReqTransferCallBlind(leg, referredByUser, referToUser, referTo);
}

// ---------------------------------------------------------------- chat and presence

void CMainHandleSIP::OnChatMessageIncoming(const CMsgSIP& request, std::uint32_t chatMsgId, int kind,
                                           int sourceType, std::uint32_t lineId, const char* userName,
                                           const char* firstText, const char* toUser, const char* fromUri,
                                           const char* toUri, const char* body)
{
    // A chat message belongs to no leg, so the server is the only thing to test. chatMsgId is what
    // later ties a status to the message.
    if (CMainServerSIP* server = t_currentServer)
        server->OnChatMessageIncoming(request, chatMsgId, kind, sourceType, lineId, userName, firstText, toUser,
                                      fromUri, toUri, body);
}

void CMainHandleSIP::OnSubscribeRequestIncoming(const CMsgSIP& request, std::uint32_t subscribeId, int sourceType,
                                                int expiry, std::uint32_t lineId, const char* userName,
                                                const char* text1, const char* text2, const char* text3,
                                                const char* text4)
{
    if (CMainServerSIP* server = t_currentServer)
        server->OnSubscribeRequestIncoming(request, subscribeId, sourceType, expiry, lineId, userName, text1, text2,
                                           text3, text4);
}

// ---------------------------------------------------------------- direct posts

void CMainHandleSIP::PostChatStatus(std::uint32_t chatMsgId, int statusKind, int msgKind, int status,
                                    const char* reason, const char* text)
{
    IServerEventPosterSIP* poster = Poster();
    if (!poster)
        return;
    // The message kind is tested first because text and typing have separate event families: text
    // events carry the text, typing events the active flag. For example, msgKind 102 with
    // statusKind 101 and status 404 gives OnChatMessageFailed with 404, the reason and the text.
    if (msgKind == 102) {
        switch (statusKind) {
        case 100: poster->OnChatMessageSuccess(chatMsgId, text); break;
        case 101: poster->OnChatMessageFailed(chatMsgId, status, reason, text); break;
        case 102: poster->OnChatMessageTrying(chatMsgId, status, reason, text); break;
        case 103: poster->OnChatMessageTimeout(chatMsgId, text); break;
        default: break;
        }
        return;
    }
    // Without this test an unknown kind would pass for idle: msgKind 103 would make active false
    // and post a typing event.
    if (msgKind != 100 && msgKind != 101)
        return;
    // msgKind 100 gives true and 101 gives false, so msgKind 101 with statusKind 103 posts
    // OnChatTypingTimeout with active false. The text argument is not used on this path.
    const bool active = msgKind == 100;
    switch (statusKind) {
    case 100: poster->OnChatTypingSuccess(chatMsgId, active); break;
    case 101: poster->OnChatTypingFailed(chatMsgId, active, status, reason); break;
    case 102: poster->OnChatTypingTrying(chatMsgId, active, status, reason); break;
    case 103: poster->OnChatTypingTimeout(chatMsgId, active); break;
    default: break;
    }
}

void CMainHandleSIP::PostSubscribeFailed(std::uint32_t subscribeId, int status, const char* reason)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnSubscribeFailed(subscribeId, status, reason);
}

void CMainHandleSIP::PostSubscribeSuccess(std::uint32_t subscribeId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnSubscribeSuccess(subscribeId);
}

void CMainHandleSIP::PostLineRegisterTrying(std::uint32_t lineId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnLineRegisterTrying(lineId);
}

void CMainHandleSIP::PostLineUnRegisterTrying(std::uint32_t lineId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnLineUnRegisterTrying(lineId);
}

void CMainHandleSIP::PostPlayWaveDone(std::uint32_t waveId, std::uint32_t callId)
{
    // Both ids are 32-bit numbers, so a swapped pair would compile; the wave comes first.
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnPlayWaveDone(waveId, callId);
}

void CMainHandleSIP::PostRecordedWave(std::uint32_t callId, const CQuorDataBlock& image)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnRecordedWave(callId, image);
}

void CMainHandleSIP::PostSendNotifyMsgFailed(std::uint32_t notifyId, int status, const char* reason)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnSendNotifyMsgFailed(notifyId, status, reason);
}

void CMainHandleSIP::PostSendNotifyMsgSuccess(std::uint32_t notifyId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnSendNotifyMsgSuccess(notifyId);
}

void CMainHandleSIP::PostServerConnectedREC(std::uint32_t recordedCallId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnServerConnectedREC(recordedCallId);
}

void CMainHandleSIP::PostServerConnectingREC(std::uint32_t recordedCallId, int status, const char* reason)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnServerConnectingREC(recordedCallId, status, reason);
}

void CMainHandleSIP::PostServerFailedREC(std::uint32_t recordedCallId, bool failed, int status, const char* reason,
                                         bool timeout)
{
    IServerEventPosterSIP* poster = Poster();
    if (!poster)
        return;
    // At most one event is posted and failed wins: with failed and timeout both true only
    // OnServerFailedREC goes out. Status and reason are dropped for a timeout, which has no answer
    // to quote.
    if (failed)
        poster->OnServerFailedREC(recordedCallId, status, reason);
    else if (timeout)
        poster->OnServerTimeoutREC(recordedCallId);
}

void CMainHandleSIP::PostServerHungupREC(std::uint32_t recordedCallId)
{
    if (IServerEventPosterSIP* poster = Poster())
        poster->OnServerHungupREC(recordedCallId);
}
