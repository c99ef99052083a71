/*
 * Stands between the layer above and the server: operations go down to the owned CMainServerSIP,
 * and the server's events come back to this object and go on to the poster. Initialize must
 * succeed before most operations do anything; a few settings and the error code work at any time.
 * Refusals made here store their code in the server, so one getter serves both. The set of known
 * call ids, filled by dialling and by incoming calls, decides which call events may pass. The
 * plain forwarders at the end are generated from two row tables.
 */
#include "sip/server/CMainServerApiSIP.h"

#include <cstring>

#include "sip/message/CQuorStackBuildLibSDP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CQuorServerEventSIP.h"

// The server is created here and not in Initialize, so the settings that need no start and the
// error code have a place from the beginning. m_poster and m_direct get the same poster. This
// class does not delete it, and it must outlive this object because the server may still post
// while it is destroyed.
CMainServerApiSIP::CMainServerApiSIP(CQuorServerEventSIP* poster)
    : m_poster(poster), m_direct(poster), m_server(std::make_unique<CMainServerSIP>())
{
}

// The server is destroyed by an explicit reset and not left to member destruction, because its
// late events call back into this object and need m_known and m_direct to be still alive.
CMainServerApiSIP::~CMainServerApiSIP()
{
    // The server's legs may still report while it goes; nothing is known
    // any more by then, and the poster drops what the receiver stopped.
    m_server.reset();
    m_known.RemoveAll();
}

// A refusal also stores kErrorNotStarted, so callers just return their own failure value. When the
// server is started, the stored error code is left alone.
bool CMainServerApiSIP::CheckStarted()
{
    if (m_started)
        return true;
    Fail(kErrorNotStarted);
    return false;
}

void CMainServerApiSIP::Fail(int code)
{
    m_server->SetQuorErrorCode(code);
}

// The result is always false, which lets a bool method refuse in one return statement. Methods
// that return an id call it for the code and return kNoId themselves.
bool CMainServerApiSIP::FailWith(int code)
{
    Fail(code);
    return false;
}

// Counts bytes and not characters, so a name in a multibyte encoding reaches the limit sooner. A
// name of exactly kMaxUserName bytes passes, and so does null, which the server then has to deal
// with.
bool CMainServerApiSIP::IsTooLong(const char* userName)
{
    return userName && std::strlen(userName) > static_cast<std::size_t>(kMaxUserName);
}

// The flag drops first, so an operation called while the server stops is refused already. The
// known ids go last: events of calls ending during the stop can still pass the filter, and no id
// is carried over into the next start.
void CMainServerApiSIP::Stop()
{
    m_started = false;
    m_server->Stop();
    m_known.RemoveAll();
}

// The id is entered as a new key. The incoming-call events call RemoveKnown before this, so an id
// seen earlier does not get a second entry.
void CMainServerApiSIP::AddKnown(std::uint32_t callId)
{
    m_known.SetAtNew(callId, -1);
}

// ---------------------------------------------------------------- lifecycle

bool CMainServerApiSIP::Initialize(std::uint64_t value)
{
    (void)value;
    // Initialize on a started server is a restart: the running server is stopped and the known ids
    // are forgotten before the new start.
    Stop();
    // The server gets this object as its event target. m_started is set only after Start has
    // returned true, so an operation called from an event during the start is still refused.
    if (m_server->Start(this)) {
        m_started = true;
        return true;
    }
    // The server's own error stays for GetQuorErrorCode.
    Stop();
    return false;
}

void CMainServerApiSIP::UnInitialize()
{
    Stop();
}

int CMainServerApiSIP::GetQuorErrorCode()
{
    // No started test, since this is how a caller learns why Initialize failed or that an
    // operation was refused before the start.
    return m_server->GetQuorErrorCode();
}

// ---------------------------------------------------------------- settings

bool CMainServerApiSIP::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    if (!CheckStarted())
        return false;
    // The server keeps its own copies: the caller's texts live only while it waits.
    const CQuorString assigned(assignedIP ? assignedIP : "");
    // A null text becomes an empty string, so the server always receives two valid objects.
    const CQuorString router(routerIP ? routerIP : "");
    return m_server->AddNetworkRouteSIP(assigned, router);
}

bool CMainServerApiSIP::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    if (!CheckStarted())
        return false;
    const CQuorString assigned(assignedIP ? assignedIP : "");
    const CQuorString router(routerIP ? routerIP : "");
    return m_server->AddNetworkRouteRTP(assigned, router);
}

void CMainServerApiSIP::CloseNetwork(int transport)
{
    // Before the start this is a silent no-op. The flag is read directly and not through
    // CheckStarted, so the last error code stays as it was. RemoveLine and UnloadWave do the same.
    if (m_started)
        m_server->CloseNetwork(transport);
}

void CMainServerApiSIP::CryptoMediaNONE(bool forced)
{
    // A setting of the server, kept across starts: no started test.
    m_server->CryptoSetting().SetCryptoNone(forced);
}

void CMainServerApiSIP::CryptoMediaSDP(bool forced)
{
    m_server->CryptoSetting().SetCryptoSDP(forced);
}

bool CMainServerApiSIP::SetDiagnosticLog(bool receiveFlag, bool sendFlag)
{
    if (!CheckStarted())
        return false;
    // The true that follows says only that the server was started and got the flags.
    m_server->SetDiagnosticLog(receiveFlag, sendFlag);
    return true;
}

bool CMainServerApiSIP::SetUserAgentName(const char* name)
{
    if (!CheckStarted())
        return false;
    m_server->SetUserAgentName(name);
    return true;
}

CQuorString CMainServerApiSIP::GetUserAgentName()
{
    // The text SetUserAgentName set, so the layer above can read back what
    // every outgoing message carries.
    if (!CheckStarted())
        return CQuorString();
    return m_server->GetUserAgent();
}

bool CMainServerApiSIP::SetSessionNameSDP(const char* name)
{
    if (!CheckStarted())
        return false;
    m_server->SetSessionNameSDP(name);
    return true;
}

CQuorString CMainServerApiSIP::GetSessionNameSDP()
{
    if (!CheckStarted())
        return CQuorString();
    // Read from the SDP builder and not from the server, although the name is set through the
    // server. An empty result may also mean that the server is not started; the error code tells
    // the two apart.
    return sdp_get_session_name();
}

bool CMainServerApiSIP::SetRecordFormat(int format)
{
    if (!CheckStarted())
        return false;
    // The format is not checked here, so true does not say that the server accepts the value.
    m_server->SetRecordFormat(format);
    return true;
}

// ---------------------------------------------------------------- users and registrations

bool CMainServerApiSIP::AddUser(const char* userName, const char* password, const char* codecList)
{
    // The length is tested before the start, so a name that is too long gives kErrorLoginLength
    // even on a stopped server.
    if (IsTooLong(userName))
        return FailWith(kErrorLoginLength);
    return CheckStarted() && m_server->AddUser(userName, password, codecList);
}

void CMainServerApiSIP::RemoveUser(const char* userName)
{
    // AddUser refuses a name this long, so there can be no such user added through it and nothing
    // to remove. Both refusals are silent and leave the error code alone.
    if (IsTooLong(userName) || !m_started)
        return;
    m_server->RemoveUser(userName);
}

bool CMainServerApiSIP::GetUserCodecList(const char* userName, CQuorString* codecList)
{
    if (IsTooLong(userName))
        return FailWith(kErrorLoginLength);
    if (!CheckStarted())
        return false;
    // The server fills a local list, so the caller's string keeps its old value when the lookup
    // fails.
    CQuorString list;
    if (!m_server->GetUserCodecList(userName, list))
        return false;
    // A null pointer is allowed: the caller then learns only whether the lookup succeeded.
    if (codecList)
        *codecList = list;
    return true;
}

bool CMainServerApiSIP::RegisterUserExpiry(int expiry)
{
    // A setting of the registrar, kept across starts: no started test.
    return m_server->RegisterUserExpiry(expiry);
}

// ---------------------------------------------------------------- lines

void CMainServerApiSIP::RemoveLine(std::uint32_t lineId)
{
    if (m_started)
        m_server->RemoveLine(lineId);
}

// ---------------------------------------------------------------- waves

std::uint32_t CMainServerApiSIP::LoadWave(const char* fileName, const CQuorDataBlock* memory)
{
    if (!CheckStarted())
        return kNoId;
    // The server takes a reference, so a null pointer needs a real object to stand for no data.
    // One shared constant does for all calls and is built on the first use.
    static const CQuorDataBlock kNoData;
    return m_server->LoadWave(fileName, memory ? *memory : kNoData);
}

void CMainServerApiSIP::UnloadWave(std::uint32_t waveId)
{
    if (m_started)
        m_server->UnloadWave(waveId);
}

// ---------------------------------------------------------------- media of a call

bool CMainServerApiSIP::SetCallMediaOption(std::uint32_t callId, int muteType)
{
    return CheckStarted() && m_server->SetCallMuteREC(callId, muteType);
}

bool CMainServerApiSIP::SendAudioData(std::uint32_t callId, const CQuorDataChunk* pcm)
{
    if (!CheckStarted())
        return false;
    // Null audio becomes an empty chunk, and the server decides what sending nothing means.
    static const CQuorDataChunk kNoData;
    return m_server->SendAudioData(callId, pcm ? *pcm : kNoData);
}

bool CMainServerApiSIP::MuteCallServerREC(int pause, std::uint32_t callId)
{
    // The pause value comes before the call id here and in the server's call. Both are integers
    // that convert into each other, so a swapped pair would compile.
    return CheckStarted() && m_server->PauseRecordCall(pause, callId);
}

// ---------------------------------------------------------------- calls

bool CMainServerApiSIP::SendStatusResponse(std::uint32_t callId, int statusCode, const char* reasonPhrase,
                                           const char* contactUri, bool* finalSent, const char* codecList)
{
    // Starts false because a stopped server is never asked. The caller's flag is thus written on
    // every path, also when the method returns false, and it must be read apart from the result:
    // one tells whether the operation worked, the other what the server reported as sent.
    bool sent = false;
    const bool ok = CheckStarted() && m_server->SendStatusResponse(callId, statusCode, reasonPhrase, contactUri,
                                                                   sent, codecList);
    if (finalSent)
        *finalSent = sent;
    return ok;
}

std::uint32_t CMainServerApiSIP::DialCallUser(const char* userName, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    if (!CheckStarted())
        return kNoId;
    // The id enters the known set only after the server has returned it. A filtered event raised
    // during the dialling itself is therefore not posted, and the layer above does not hear of a
    // call before it can have the id.
    const std::uint32_t callId =
        m_server->DialCallUser(userName, text1, text2, text3, text4, text5, text6, codecList, timeoutWord);
    // kNoId stands for a failed dial and must not enter the set, or events with that id would pass
    // as those of a known call.
    if (callId != kNoId)
        AddKnown(callId);
    return callId;
}

std::uint32_t CMainServerApiSIP::DialCallLine(std::uint32_t lineId, const char* text1, const char* text2,
                                              const char* text3, const char* text4, const char* text5,
                                              const char* text6, const char* codecList, std::uint32_t timeoutWord)
{
    if (!CheckStarted())
        return kNoId;
    const std::uint32_t callId =
        m_server->DialCallLine(lineId, text1, text2, text3, text4, text5, text6, codecList, timeoutWord);
    // Same rule as for a call to a user: only a real id becomes known, and only after the dial has
    // returned.
    if (callId != kNoId)
        AddKnown(callId);
    return callId;
}

bool CMainServerApiSIP::SendDigitDTMF(int type, std::uint32_t callId, int digit)
{
    if (!CheckStarted())
        return false;
    // Event codes 0 to 16 only: a negative one would name no tone either.
    if (digit < 0 || digit > kMaxDigit)
        return FailWith(kErrorDtmfDigit);
    // -1 asks for the default. It has to be replaced before the type test below, which would
    // refuse it.
    if (type == -1)
        type = kDtmfRfc2833;
    // The server sees no other type than these two. The digit was tested earlier, so digit 17 with
    // an unknown type reports kErrorDtmfDigit and not kErrorDtmfType.
    if (type != kDtmfRfc2833 && type != kDtmfInBand)
        return FailWith(kErrorDtmfType);
    return m_server->SendDigitDTMF(type, callId, digit);
}

bool CMainServerApiSIP::DetectDigitDTMF(int type, std::uint32_t callId, bool enable)
{
    if (!CheckStarted())
        return false;
    // Returns false without storing an error code, so GetQuorErrorCode still gives the previous
    // one. The type is passed on untested, unlike in SendDigitDTMF.
    if (callId == kNoId)
        return false;
    return m_server->DetectDigitDTMF(type, callId, enable);
}

// The recording call stays unknown above: its call events are the pair's
// business, and only its close and removal travel up.

// ---------------------------------------------------------------- chat, presence, NOTIFY

bool CMainServerApiSIP::RespondChatMessage(int kind, std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase,
                                           const char* text1, const char* text2)
{
    if (!CheckStarted())
        return false;
    // The kind selects one of three server overloads, and the arguments it does not need are
    // ignored. Two of them differ only in the second parameter, text for an accept with login and
    // an integer status for a reject, so a change of these types could select the wrong one
    // without a compile error.
    switch (kind) {
    case kChatAcceptWithLogin:
        return m_server->RespondChatMessage(chatMsgId, text1, text2);
    case kChatAccept:
        return m_server->RespondChatMessage(chatMsgId);
    case kChatReject:
        return m_server->RespondChatMessage(chatMsgId, statusCode, reasonPhrase);
    default:
        return FailWith(kErrorBadValue);
    }
}

std::uint32_t CMainServerApiSIP::SendChatMessage(int route, std::uint32_t lineId, const char* msgFrom,
                                                 const char* msgTo, int kind, const char* messageText)
{
    if (!CheckStarted())
        return kNoId;
    // lineId counts only on the line route; the user route ignores it. An unknown route stores
    // kErrorBadValue and sends nothing.
    switch (route) {
    case kRouteUser:
        return m_server->SendChatMessageUser(msgFrom, msgTo, kind, messageText);
    case kRouteLine:
        return m_server->SendChatMessageLine(lineId, msgFrom, msgTo, kind, messageText);
    default:
        FailWith(kErrorBadValue);
        return kNoId;
    }
}

// ---------------------------------------------------------------- upward: by hand

void CMainServerApiSIP::OnRegisterUser(const char* userName, const char* domain, const char* userAgent,
                                       const char* fromIP, int fromPort, std::uint64_t regId)
{
    // The registration id is cut to its low 32 bits: 0x100000005 arrives above as 5. The success
    // and failure events cut it in the same way, so the three still match each other.
    m_poster->PostRegisterUser(userName, domain, userAgent, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void CMainServerApiSIP::OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort,
                                              std::uint64_t regId)
{
    m_poster->PostRegisterUserSuccess(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId));
}

void CMainServerApiSIP::OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort,
                                             std::uint64_t regId, int flag)
{
    m_poster->PostRegisterUserFailed(userName, fromIP, fromPort, static_cast<std::uint32_t>(regId), flag);
}

void CMainServerApiSIP::OnIncomingCallLine(std::uint32_t callId, std::uint32_t lineId, const char* callerName,
                                           const char* callerUser, const char* calledUser, const char* fromUri,
                                           const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                           int remoteCrypto)
{
    // An id still in the set from an earlier call is taken out before it is entered again. Both
    // steps come before the post, so the id is known by the time the layer above can react to the
    // call.
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallLine(callId, lineId, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void CMainServerApiSIP::OnIncomingCallUser(std::uint32_t callId, const char* userName, const char* callerName,
                                           const char* callerUser, const char* calledUser, const char* fromUri,
                                           const char* toUri, const char* userAgent, const char* fromIP, int fromPort,
                                           int remoteCrypto)
{
    // Keeps the same order as the line variant: the id is renewed first and the event posted
    // after.
    RemoveKnown(callId);
    AddKnown(callId);
    m_poster->PostIncomingCallUser(callId, userName, callerName, callerUser, calledUser, fromUri, toUri, userAgent,
                                   fromIP, fromPort, remoteCrypto);
}

void CMainServerApiSIP::OnCallRemoved(std::uint32_t callId)
{
    // The id is forgotten first, so filtered events that come later for this call are dropped. The
    // removal itself is posted without asking whether the id was known, which is how the removal
    // of a recording call gets through.
    RemoveKnown(callId);
    m_poster->PostCallRemoved(callId);
}

// ---------------------------------------------------------------- upward: chat and presence by kind

void CMainServerApiSIP::OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                                              const char* userName, const char* firstText, const char* toUser,
                                              const char* fromUri, const char* toUri, const char* body,
                                              const char* fromIP, int fromPort)
{
    constexpr int kTypingActive = 100, kTypingIdle = 101, kText = 102;
    const bool user = sourceType == CMainServerSIP::kSourceUser;
    const bool line = sourceType == CMainServerSIP::kSourceLine;
    // A message from any other source has no user or line to name, so no event is posted for it.
    // After this test, not user means line.
    if (!user && !line)
        return;
    if (kind == kText) {
        if (user)
            m_poster->PostChatMessageTextUser(id, userName, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
        else
            m_poster->PostChatMessageTextLine(id, lineId, firstText, toUser, fromUri, toUri, body, fromIP, fromPort);
    } else if (kind == kTypingActive || kind == kTypingIdle) {
        const bool active = kind == kTypingActive;
        if (user)
            m_poster->PostChatTypingUser(id, active, userName, firstText, toUser, fromUri, toUri, fromIP, fromPort);
        else
            m_poster->PostChatTypingLine(id, active, lineId, firstText, toUser, fromUri, toUri, fromIP, fromPort);
    }
}

void CMainServerApiSIP::OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                                   const char* userName, const char* text1, const char* text2,
                                                   const char* text3, const char* text4, const char* fromIP,
                                                   int fromPort)
{
    // A request from neither a user nor a line posts nothing. The expiry is passed on as it came,
    // including -1 for a SUBSCRIBE without Expires.
    if (sourceType == CMainServerSIP::kSourceUser)
        m_poster->PostSubscribeRequestUser(id, userName, expiry, text1, text2, text3, text4, fromIP, fromPort);
    else if (sourceType == CMainServerSIP::kSourceLine)
        m_poster->PostSubscribeRequestLine(id, lineId, expiry, text1, text2, text3, text4, fromIP, fromPort);
}

// ---------------------------------------------------------------- upward: from the table

// The API object's forwarders: every Must, Pass and Both row's event goes to
// its poster as given, a Known row's only for a call id the layer above
// knows; the core's own posts (Poster and Both rows) go straight there.
#define QUOR_SIP_UP_Must(name, params, args)                                                                           \
    void CMainServerApiSIP::On##name params { m_poster->Post##name args; }
// An alias without parameters: it is replaced by the name of the Must macro, which then takes the
// row's arguments. The Must macro has to stay defined until the table has been expanded.
#define QUOR_SIP_UP_Pass QUOR_SIP_UP_Must
#define QUOR_SIP_UP_Both QUOR_SIP_UP_Must
// The body uses the literal name callId, so a Known row must give its call id parameter exactly
// that name or it will not compile.
#define QUOR_SIP_UP_Known(name, params, args)                                                                          \
    void CMainServerApiSIP::On##name params                                                                            \
    {                                                                                                                  \
        if (IsKnownCall(callId))                                                                                       \
            m_poster->Post##name args;                                                                                 \
    }
// Empty, because the bodies of these events are written out above; generating them too would
// define them twice. A new row of this kind needs its own body by hand.
#define QUOR_SIP_UP_Hand(name, params, args)
// Rows of this kind get no forwarder in the API object, only the body in DirectPoster that the row
// macro adds.
#define QUOR_SIP_UP_Poster(name, params, args)
#define QUOR_SIP_UP_Other(name, params, args)
// The row's api column is pasted onto the prefix to choose one of the macros above. The
// DirectPoster body can be passed as a single macro argument because its commas all lie inside the
// parentheses of params and args.
#define QUOR_SIP_DEFINE_UP(name, channel, form, node, lib, params, args, fields, api, slot)                            \
    QUOR_SIP_UP_##api(name, params, args)                                                                              \
    QUOR_SIP_POSTER_HAS(api, void CMainServerApiSIP::DirectPoster::On##name params { m_poster->Post##name args; })
// Expands to one definition for each row that needs one. A row named X with api Known, for
// instance, becomes an OnX that calls PostX only if IsKnownCall accepts its callId.
QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DEFINE_UP)
#undef QUOR_SIP_DEFINE_UP
#undef QUOR_SIP_UP_Other
#undef QUOR_SIP_UP_Poster
#undef QUOR_SIP_UP_Hand
#undef QUOR_SIP_UP_Known
#undef QUOR_SIP_UP_Both
#undef QUOR_SIP_UP_Pass
#undef QUOR_SIP_UP_Must

// The operations of the Pass rows: the server's operation of the same name,
// once the server is started.
#define QUOR_SIP_API_Pass(name, kind, params, args)                                                                   \
    QUOR_SIP_RESULT(kind) CMainServerApiSIP::name params                                                               \
    {                                                                                                                  \
        return CheckStarted() ? m_server->name args : QuorServerOperationsSIP::Failure<QUOR_SIP_RESULT(kind)>();       \
    }
#define QUOR_SIP_API_Hand(name, kind, params, args)
#define QUOR_SIP_DEFINE_API(name, kind, queue, caller, api, params, args) QUOR_SIP_API_##api(name, kind, params, args)
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_API)
#undef QUOR_SIP_DEFINE_API
#undef QUOR_SIP_API_Hand
#undef QUOR_SIP_API_Pass
