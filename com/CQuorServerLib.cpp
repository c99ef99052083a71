/*
 * Puts the COM-facing API on top of the two engines that the hub owns, the SIP side and the AI
 * side. A method first passes the engine guard, which gives it references to both or returns a
 * fixed failure value when there is no hub. Calls down the SIP side mostly narrow their ids to 32
 * bits and send their result through Checked, which reports a failure under the method's name;
 * calls to the AI side keep the 64-bit id and return the bare result. A few network settings go to
 * both sides, and then the SIP side's answer is the one returned. Text results are placed in a
 * per-thread string before the pointer goes out.
 */
#include "com/CQuorServerLib.h"

#include "com/CQuorServerMain.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorSysUtil.h"
#include "telephony/CQuorSIPLayerExThreadUI.h"

namespace QuorServerCOM {

using QuorServerSIP::CQuorServerMainLib;
using QuorServerSIP::WidenId;

namespace {

constexpr int kErrorBadParameter = 247;
// AcceptChatMessage leaves this number both for a name without a peer and for a peer that is
// neither a user nor a line.
constexpr int kErrorUnknownId = 253;
// The facade offers no leg parameter, so the SIP calls that want one beside the session id get leg
// 0 from here.
constexpr int kFirstLeg = 0;
// All 64 bits set. It is not the SIP side's failure value, which is 0xFFFFFFFF in 32 bits; methods
// that return an id test for that one first and hand out this one instead.
constexpr std::uint64_t kNoId = ~std::uint64_t{0};

// The facade's per-thread result string: a text result stays valid until
// the next text-returning call on the same thread.
CQuorString& ResultString()
{
    // Constructed by the first call on each thread and destroyed when that thread ends, so a
    // pointer into it must not be used after its thread is gone.
    thread_local CQuorString result;
    return result;
}

// The pointer returned leads into the thread's result string and not to the argument, and a null
// argument is stored as empty text.
const char* ReturnText(const char* text)
{
    CQuorString& result = ResultString();
    result = text != nullptr ? text : "";
    return result.GetBuffer();
}

// Keeps the low 32 bits: 0x100000005 becomes 5, and kNoId becomes 0xFFFFFFFF. Calls to the AI side
// and the pipe map lookup take the id at full width, so they must not go through here.
std::uint32_t NarrowId(std::uint64_t id)
{
    return static_cast<std::uint32_t>(id);
}

// The SIP road's tail: a failure is reported under the method's name.
bool Checked(CQuorServerMainLib& sip, bool ok, const char* apiName)
{
    // The engine call was evaluated as the argument for ok, so it has finished and left its error
    // number by now. The report relies on that number, so nothing that sets another one belongs
    // between the two.
    if (!ok)
        sip.ReportApiError(apiName);
    // Handing the result back unchanged lets a method make the call, report and return in one
    // expression.
    return ok;
}

}  // namespace

// A stand-in's operations are all overridden; the guard only keeps a facade
// without an engine from touching one.
#define QUOR_FACADE_ENGINE(failure) \
    if (!m_hub)                    \
        return failure;            \
    CQuorServerMainLib& sip = m_hub->Engine();                                        \
    QuorServerOpenAI::CQuorServerMainOpenAI& ai = m_hub->EngineOpenAI();             \
    (void)sip, (void)ai

// The hub receives this pointer while only the base part of the object exists. An event called on
// it before the derived constructor has run lands in the empty body of this class, not in an
// override.
CQuorServerLib::CQuorServerLib() : m_hub(std::make_unique<CQuorServerMain>(this))
{
    // Called for the side effect: the string of the creating thread is constructed now rather than
    // at its first text result. Other threads still get theirs on first use.
    ResultString();
    QuorServerSIP::CQuorServerLib::ResultString();
}

// The factory is passed on to the hub as it came; nothing here calls it or checks that it holds a
// function.
CQuorServerLib::CQuorServerLib(const std::function<std::unique_ptr<ISIPLayerExRequests>()>& sipLayer)
    : m_hub(std::make_unique<CQuorServerMain>(this, sipLayer))
{
    ResultString();
    QuorServerSIP::CQuorServerLib::ResultString();
}

// Leaves m_hub null, which is the state the engine guard tests for. Without overrides,
// GetQuorErrorCode then answers 0, DialCallSession answers kNoId and the bool methods answer
// false.
CQuorServerLib::CQuorServerLib(WithoutEngine) {}

// Any derived part is already destroyed when this body runs, so an event that the engine raises
// while it shuts down reaches the empty versions of this class.
CQuorServerLib::~CQuorServerLib()
{
    // reset() clears the pointer before it deletes the hub. A call that comes back into the facade
    // during the teardown therefore sees no hub and returns at the guard; plain member destruction
    // would not promise that.
    m_hub.reset();
}

// Reads the SIP side's last error only. A failure of an AI call shows in that call's own result
// and is not to be looked for here.
int CQuorServerLib::GetQuorErrorCode()
{
    // The guard expands to a return followed by the declarations of sip and ai, so it has to stand
    // as a statement of its own at the top of the body, never as the branch of an if.
    QUOR_FACADE_ENGINE(0);
    return sip.GetLastErrorCode();
}

const char* CQuorServerLib::GetQuorErrorText()
{
    QUOR_FACADE_ENGINE("");
    // The text passes through two per-thread strings, the SIP side's and then the facade's. The
    // caller's pointer leads into the second, while the first is overwritten by this call as well.
    CQuorString& sipResult = QuorServerSIP::CQuorServerLib::ResultString();
    sipResult = sip.GetLastErrorText();
    return ReturnText(sipResult.GetBuffer());
}

void CQuorServerLib::ReportSettingProblem(const char* apiName, const char* text)
{
    // The empty argument makes the guard a plain return, as a void method needs.
    QUOR_FACADE_ENGINE();
    sip.ReportText(apiName, 0, text);
}

bool CQuorServerLib::Initialize(const char* DomainRealm)
{
    QUOR_FACADE_ENGINE(false);
    // Returned without Checked, so a failure is not reported from here under the method's name.
    return m_hub->Initialize(DomainRealm);
}

void CQuorServerLib::UnInitialize()
{
    QUOR_FACADE_ENGINE();
    // The hub object stays in place, so later calls still pass the guard and reach the engines;
    // only the destructor deletes it.
    m_hub->UnInitialize();
}

bool CQuorServerLib::SetListenPortRangeRTP(int ListenStartPort, int ListenEndPort)
{
    QUOR_FACADE_ENGINE(false);
    // The AI side is told first and whatever it makes of the range does not enter the answer. When
    // the SIP side then refuses, the method returns false although the AI side has already been
    // given the new range.
    ai.SetListenPortRangeRTP(ListenStartPort, ListenEndPort);
    return Checked(sip, sip.SetListenPortRangeRTP(ListenStartPort, ListenEndPort), "SetListenPortRangeRTP");
}

bool CQuorServerLib::SetNetworkMediaRTP(const char* ListenIP, int ListenStartPort)
{
    QUOR_FACADE_ENGINE(false);
    // Same order as for the port range: the AI side has the address before the SIP side decides
    // the result.
    ai.SetNetworkMediaRTP(ListenIP, ListenStartPort);
    return Checked(sip, sip.SetNetworkMediaRTP(ListenIP, ListenStartPort), "SetNetworkMediaRTP");
}

// Posted without waiting; what the telephony layer made of it is not known.
bool CQuorServerLib::CryptoMediaNONE(bool Forced)
{
    QUOR_FACADE_ENGINE(false);
    sip.CryptoMediaNONE(Forced);
    return true;
}

bool CQuorServerLib::CryptoMediaSDP(bool Forced)
{
    QUOR_FACADE_ENGINE(false);
    sip.CryptoMediaSDP(Forced);
    // True means only that the request was handed over, as with CryptoMediaNONE.
    return true;
}

bool CQuorServerLib::AddNetworkRouteSIP(const char* AssignedIP, const char* RouterIP)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AddNetworkRouteSIP(AssignedIP, RouterIP), "AddNetworkRouteSIP");
}

bool CQuorServerLib::AddNetworkRouteRTP(const char* AssignedIP, const char* RouterIP)
{
    QUOR_FACADE_ENGINE(false);
    // The AI side is given the router address alone; the assigned address matters to the SIP call
    // below.
    ai.AddNetworkRouteRTP(RouterIP);
    return Checked(sip, sip.AddNetworkRouteRTP(AssignedIP, RouterIP), "AddNetworkRouteRTP");
}

bool CQuorServerLib::OpenNetworkUDP(const char* ListenIP, int ListenPort)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.OpenNetworkUDP(ListenIP, ListenPort), "OpenNetworkUDP");
}

bool CQuorServerLib::OpenNetworkTCP(const char* ListenIP, int ListenPort)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.OpenNetworkTCP(ListenIP, ListenPort), "OpenNetworkTCP");
}

bool CQuorServerLib::OpenNetworkTLS(const char* ListenIP, int ListenPort, const char* CertPEM)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.OpenNetworkTLS(ListenIP, ListenPort, CertPEM), "OpenNetworkTLS");
}

void CQuorServerLib::CloseNetworkUDP()
{
    QUOR_FACADE_ENGINE();
    // Goes straight to the SIP-layer thread object and yields no result, so there is nothing to
    // pass through Checked. The TCP and TLS versions work the same way.
    sip.GetSIPLayerThread()->CloseNetworkUDP();
}

void CQuorServerLib::CloseNetworkTCP()
{
    QUOR_FACADE_ENGINE();
    sip.GetSIPLayerThread()->CloseNetworkTCP();
}

void CQuorServerLib::CloseNetworkTLS()
{
    QUOR_FACADE_ENGINE();
    sip.GetSIPLayerThread()->CloseNetworkTLS();
}

bool CQuorServerLib::AddUser(const char* UserName, const char* Password, const char* AudioCodecList)
{
    QUOR_FACADE_ENGINE(false);
    // Held in a local because the buffer passed to AddUser below must stay valid until that call
    // returns.
    const CQuorString codecs = CQuorCodecList::FilterCodecText(AudioCodecList);
    // An empty name is refused here with 247 rather than reaching the
    // telephony layer, which would leave its own number.
    if (!sip.AddPeer(UserName, QuorServerSIP::kPeerKindUser))
        return Checked(sip, false, "AddUser");
    return Checked(sip, sip.AddUser(UserName, Password, codecs.GetBuffer()), "AddUser");
}

void CQuorServerLib::RemoveUser(const char* UserName)
{
    QUOR_FACADE_ENGINE();
    // AddUser enters the name twice, as a peer and as a telephony user, so both entries have to
    // go. With the peer entry left behind, the name could still be resolved as a target.
    sip.RemovePeer(UserName);
    sip.RemoveUser(UserName);
}

bool CQuorServerLib::RegisterUserExpiry(int Expiry)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.RegisterUserExpiry(Expiry), "RegisterUserExpiry");
}

bool CQuorServerLib::AttachRegister(std::uint64_t RegId, const char* UserName)
{
    QUOR_FACADE_ENGINE(false);
    // Any entry the name already has is dropped first, so the name ends up as a user even if it
    // stood for a line before.
    sip.RemovePeer(UserName);
    if (!sip.AddPeer(UserName, QuorServerSIP::kPeerKindUser))
        return Checked(sip, false, "AttachRegister");
    return Checked(sip, sip.AttachRegister(NarrowId(RegId), UserName), "AttachRegister");
}

bool CQuorServerLib::AcceptRegister(std::uint64_t RegId)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AcceptRegister(NarrowId(RegId)), "AcceptRegister");
}

bool CQuorServerLib::RejectRegister(std::uint64_t RegId, int StatusCode, const char* ReasonPhrase)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.RejectRegister(NarrowId(RegId), StatusCode, ReasonPhrase), "RejectRegister");
}

bool CQuorServerLib::AuthRegister(std::uint64_t RegId)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AuthRegister(NarrowId(RegId)), "AuthRegister");
}

bool CQuorServerLib::AddLine(const char* LineName, int LineType, const char* DisplayName, const char* UserName,
                             const char* AuthLogin, const char* AuthPwd, const char* DomainRealm,
                             const char* ServerAddr, int ServerPort, const char* AudioCodecList)
{
    QUOR_FACADE_ENGINE(false);
    const CQuorString codecs = CQuorCodecList::FilterCodecText(AudioCodecList);
    // Checked before the peer is added, so a line refused for this reason leaves no peer entry
    // behind.
    if (CQuorString::IsEmptyText(ServerAddr)) {
        // This call makes its own report; going through Checked as well would report the same
        // failure twice.
        sip.ReportMissingServerAddr();
        return false;
    }
    // Without a realm the server address serves as one: ServerAddr "pbx" with an empty DomainRealm
    // registers with realm "pbx".
    const char* realm = CQuorString::IsEmptyText(DomainRealm) ? ServerAddr : DomainRealm;
    // The && keeps the order: the line is created only once its name has been accepted as a peer.
    // Whichever step fails, the single Checked below reports it.
    const bool ok = sip.AddPeer(LineName, QuorServerSIP::kPeerKindLine)
                 && sip.AddLine(LineName, LineType, DisplayName, UserName, AuthLogin, AuthPwd, realm, ServerAddr,
                                ServerPort, codecs.GetBuffer());
    return Checked(sip, ok, "AddLine");
}

void CQuorServerLib::RemoveLine(const char* LineName)
{
    QUOR_FACADE_ENGINE();
    // Undoes both halves of AddLine, the peer entry and the telephony line.
    sip.RemovePeer(LineName);
    sip.RemoveLine(LineName);
}

bool CQuorServerLib::RegisterLine(const char* LineName, int Expire)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.RegisterLine(LineName, Expire), "RegisterLine");
}

bool CQuorServerLib::UnRegisterLine(const char* LineName)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.UnRegisterLine(LineName), "UnRegisterLine");
}

// The SIP call is answered later, by the hub, once the AI session is ready.
bool CQuorServerLib::AcceptCallSession(std::uint64_t SessionId, int Timeout, const char* KeyOpenAI,
                                       const char16_t* Prompt, const char* Model, const char* Voice,
                                       double OutputAudioSpeed)
{
    QUOR_FACADE_ENGINE(false);
    CQuorString pipeName;
    // A session without an entry is no error here: pipeName stays empty and the AI side is called
    // all the same. With an entry, the timeout is kept there in addition to being passed on below.
    if (CQuorCallPipeEntry* entry = m_hub->PipeMap().Find(SessionId)) {
        entry->timeout = Timeout;
        pipeName = entry->pipeName;
    }
    return ai.AcceptCallSession(SessionId, pipeName.GetBuffer(), KeyOpenAI, Prompt, Model, Voice, OutputAudioSpeed,
                                Timeout);
}

bool CQuorServerLib::RejectCallSession(std::uint64_t SessionId, int StatusCode, const char* ReasonPhrase)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.RejectCallSession(NarrowId(SessionId), StatusCode, ReasonPhrase), "RejectCallSession");
}

bool CQuorServerLib::CloseCallSession(std::uint64_t SessionId)
{
    QUOR_FACADE_ENGINE(false);
    // Only the SIP side is asked to close; this method itself touches neither the AI session nor
    // the pipe entry.
    return Checked(sip, sip.CloseCallSession(NarrowId(SessionId)), "CloseCallSession");
}

// A peer check that fails on an empty name leaves no number of its own; the
// report would carry whatever failed before, so the name is refused as a
// bad parameter first.
static bool ResolvePeer(CQuorServerMainLib& sip, const char* name, int& kind)
{
    if (CQuorString::IsEmptyText(name)) {
        sip.SetLastErrorCode(kErrorBadParameter);
        return false;
    }
    // For a name that is not empty, the lookup's own error number stands. Nothing is reported here
    // because the report must carry the name of the calling API method.
    return sip.GetPeerKind(name, kind);
}

std::uint64_t CQuorServerLib::DialCallSession(const char* CallerName, const char* CallerId, const char* DialNo,
                                              const char* ToPeerName, int Timeout)
{
    QUOR_FACADE_ENGINE(kNoId);
    int kind = -1;
    if (!ResolvePeer(sip, ToPeerName, kind)) {
        // Checked returns a bool and this method an id, so the report and the failure value are
        // written out on both failure paths.
        sip.ReportApiError("DialCallSession");
        return kNoId;
    }
    const std::uint32_t id = sip.DialCallSession(CallerName, CallerId, DialNo, kind, ToPeerName, Timeout);
    // Tested before widening, since callers compare with the 64-bit kNoId. An id of 0 is let
    // through here, unlike in SendChatMessageText.
    if (id == 0xFFFFFFFFu) {
        sip.ReportApiError("DialCallSession");
        return kNoId;
    }
    return WidenId(id);
}

bool CQuorServerLib::CallSessionSendStatusResponse(std::uint64_t SessionId, int StatusCode,
                                                   const char* ReasonPhrase, const char* ContactURI)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.CallSessionSendStatusResponse(NarrowId(SessionId), StatusCode, ReasonPhrase, ContactURI),
                   "CallSessionSendStatusResponse");
}

bool CQuorServerLib::SendReqTransferCallBlind(std::uint64_t SessionId, const char* ToUserName)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.SendReqTransferCallBlind(NarrowId(SessionId), kFirstLeg, ToUserName),
                   "SendReqTransferCallBlind");
}

bool CQuorServerLib::SendReqTransferCallConsult(std::uint64_t SessionId, std::uint64_t ToSessionId)
{
    QUOR_FACADE_ENGINE(false);
    // Both sessions are narrowed and both are addressed at leg 0, the one being transferred as
    // well as the one it goes to.
    return Checked(sip,
                   sip.SendReqTransferCallConsult(NarrowId(SessionId), kFirstLeg, NarrowId(ToSessionId), kFirstLeg),
                   "SendReqTransferCallConsult");
}

bool CQuorServerLib::AcceptChatMessage(std::uint64_t ChatMsgId, const char* ToPeerName)
{
    QUOR_FACADE_ENGINE(false);
    // These values go down unchanged when ToPeerName is null or empty: no target peer is allowed
    // here, which is why ResolvePeer, which refuses an empty name, is not used.
    int kind = -1;
    const char* name = "";
    if (!CQuorString::IsEmptyText(ToPeerName)) {
        const QuorServerSIP::CQuorServerPeer* peer = sip.FindPeer(ToPeerName);
        // The null test has to come first, as the kind is read through the pointer. A peer of
        // another kind is treated like an unknown name.
        if (peer == nullptr || (peer->kind != QuorServerSIP::kPeerKindUser && peer->kind != QuorServerSIP::kPeerKindLine)) {
            sip.SetLastErrorCode(kErrorUnknownId);
            return Checked(sip, false, "AcceptChatMessage");
        }
        kind = peer->kind;
        name = ToPeerName;
    }
    return Checked(sip, sip.AcceptChatMessage(NarrowId(ChatMsgId), kind, name), "AcceptChatMessage");
}

void CQuorServerLib::RejectChatMessage(std::uint64_t ChatMsgId, int StatusCode, const char* ReasonPhrase)
{
    QUOR_FACADE_ENGINE();
    // Sent directly to the SIP-layer thread object; the caller gets no result and no failure is
    // reported from here.
    sip.GetSIPLayerThread()->RejectChatMessage(NarrowId(ChatMsgId), StatusCode, ReasonPhrase);
}

std::uint64_t CQuorServerLib::SendChatMessageText(const char* MsgFrom, const char* MsgTo, const char* MsgText,
                                                  const char* ToPeerName)
{
    QUOR_FACADE_ENGINE(kNoId);
    int kind = -1;
    if (!sip.GetPeerKind(ToPeerName, kind))
        return kNoId;
    const std::uint32_t id = sip.SendChatMessageText(MsgFrom, MsgTo, MsgText, kind, ToPeerName);
    // The telephony layer fails with -1; 0 is no id either.
    if (id == 0 || id == 0xFFFFFFFFu) {
        sip.ReportApiError("SendChatMessageText");
        return kNoId;
    }
    return WidenId(id);
}

bool CQuorServerLib::AudioSessionLost(bool Enable, int Timeout)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AudioSessionLost(Enable, Timeout), "AudioSessionLost");
}

bool CQuorServerLib::SetUserAgentName(const char* Name)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.SetUserAgentName(Name), "SetUserAgentName");
}

const char* CQuorServerLib::GetUserAgentName()
{
    QUOR_FACADE_ENGINE("");
    CQuorString& sipResult = QuorServerSIP::CQuorServerLib::ResultString();
    sipResult = sip.GetUserAgentName();
    // Empty text is the only sign of failure this getter has, so it is reported as an error, and
    // the caller receives the empty text too.
    if (sipResult.IsEmpty())
        sip.ReportApiError("GetUserAgentName");
    return ReturnText(sipResult.GetBuffer());
}

bool CQuorServerLib::SetSessionNameSDP(const char* Name)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.SetSessionNameSDP(Name), "SetSessionNameSDP");
}

const char* CQuorServerLib::GetSessionNameSDP()
{
    QUOR_FACADE_ENGINE("");
    CQuorString& sipResult = QuorServerSIP::CQuorServerLib::ResultString();
    sipResult = sip.GetSessionNameSDP();
    // As with the user agent name, an empty result counts as a failure and is reported.
    if (sipResult.IsEmpty())
        sip.ReportApiError("GetSessionNameSDP");
    return ReturnText(sipResult.GetBuffer());
}

// Characters that name no digit are skipped; the first digit refused ends
// the run, so the far end never hears digits out of their order.
bool CQuorServerLib::SendDigitDTMF(std::uint64_t SessionId, const char* DigitDTMF, int TypeDTMF)
{
    QUOR_FACADE_ENGINE(false);
    // No text means no digits to send, which counts as success, just like an empty string.
    if (DigitDTMF == nullptr)
        return true;
    for (const char* p = DigitDTMF; *p != 0; ++p) {
        // The parser takes text, so each character is wrapped in a terminated string of its own.
        const char one[2] = {*p, 0};
        int digit = 0;
        if (!CQuorSysUtil::ParseDigitDTMF(one, &digit))
            continue;
        // With "1-2", '1' is sent, '-' is skipped and '2' is sent. If '2' is refused, the method
        // returns false although '1' has already gone out, so repeating the whole text would send
        // '1' again.
        if (!sip.SendDigitDTMF(NarrowId(SessionId), kFirstLeg, TypeDTMF, digit))
            return Checked(sip, false, "SendDigitDTMF");
    }
    // Also reached when no character named a digit, so true does not prove that something was
    // sent.
    return true;
}

bool CQuorServerLib::DetectDigitDTMF(std::uint64_t SessionId, int TypeDTMF, bool Enable, int MilliSecTimeout)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.DetectDigitDTMF(NarrowId(SessionId), kFirstLeg, TypeDTMF, Enable, MilliSecTimeout),
                   "DetectDigitDTMF");
}

bool CQuorServerLib::ActivateSemanticVAD(std::uint64_t SessionId, const char* Eagerness)
{
    QUOR_FACADE_ENGINE(false);
    // The id goes to the AI side at full width and the result comes back without Checked. The
    // other AI calls below follow the same pattern: false is all the caller learns, and no SIP
    // error is recorded for it.
    return ai.ActivateSemanticVAD(SessionId, Eagerness);
}

bool CQuorServerLib::ActivateAcousticVAD(std::uint64_t SessionId, double Threshold, int PrefixPadding,
                                         int SilenceDuration)
{
    QUOR_FACADE_ENGINE(false);
    return ai.ActivateAcousticVAD(SessionId, Threshold, PrefixPadding, SilenceDuration);
}

bool CQuorServerLib::UpdateSessionOpenAI(std::uint64_t SessionId, const char16_t* Prompt, double OutputAudioSpeed)
{
    QUOR_FACADE_ENGINE(false);
    return ai.UpdateSessionOpenAI(SessionId, Prompt, OutputAudioSpeed);
}

bool CQuorServerLib::SendInputOpenAI(std::uint64_t SessionId, const char16_t* Input)
{
    QUOR_FACADE_ENGINE(false);
    return ai.SendInputOpenAI(SessionId, Input);
}

bool CQuorServerLib::AddFunctionOpenAI(std::uint64_t SessionId, const char* FuncName, const char16_t* FuncDesc)
{
    QUOR_FACADE_ENGINE(false);
    return ai.AddFunctionOpenAI(SessionId, FuncName, FuncDesc);
}

void CQuorServerLib::RemoveFunctionOpenAI(std::uint64_t SessionId, const char* FuncName)
{
    QUOR_FACADE_ENGINE();
    ai.RemoveFunctionOpenAI(SessionId, FuncName);
}

void CQuorServerLib::RemoveFunctionAllOpenAI(std::uint64_t SessionId)
{
    QUOR_FACADE_ENGINE();
    ai.RemoveFunctionAllOpenAI(SessionId);
}

bool CQuorServerLib::AddFunctionParamOpenAI(std::uint64_t SessionId, const char* FuncName, const char* ParamName,
                                            const char16_t* ParamDesc)
{
    QUOR_FACADE_ENGINE(false);
    // The type is fixed because the facade has no parameter for it: what is added through this
    // method is declared as a string.
    return ai.AddFunctionParamOpenAI(SessionId, FuncName, ParamName, "string", ParamDesc);
}

bool CQuorServerLib::AddFunctionParamEnumOpenAI(std::uint64_t SessionId, const char* FuncName,
                                                const char* ParamName, const char16_t* EnumValue)
{
    QUOR_FACADE_ENGINE(false);
    // Takes one value per call, so a parameter with three permitted values needs three calls with
    // the same session, function and parameter names.
    return ai.AddFunctionParamEnumOpenAI(SessionId, FuncName, ParamName, EnumValue);
}

bool CQuorServerLib::SendFunctionResultOpenAI(std::uint64_t SessionId, const char* CallId, const char16_t* Output)
{
    QUOR_FACADE_ENGINE(false);
    return ai.SendFunctionResultOpenAI(SessionId, CallId, Output);
}

bool CQuorServerLib::AttackDetectScanSIP(const char* DomainName)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AttackDetectScanSIP(DomainName), "AttackDetectScanSIP");
}

bool CQuorServerLib::AttackDetectFloodSIP(int ReqRecvLimit)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AttackDetectFloodSIP(ReqRecvLimit), "AttackDetectFloodSIP");
}

bool CQuorServerLib::AttackDetectBruteForceSIP(int FailureCount, int FailureInterval)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.AttackDetectBruteForceSIP(FailureCount, FailureInterval), "AttackDetectBruteForceSIP");
}

bool CQuorServerLib::CallSessionMuteVoice(std::uint64_t SessionId, bool bListen, bool bSpeak)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.CallSessionMuteVoice(NarrowId(SessionId), kFirstLeg, bListen, bSpeak),
                   "CallSessionMuteVoice");
}

bool CQuorServerLib::SetExtDataREC(std::uint64_t SessionId, const char* ExtData)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.SetExtDataREC(NarrowId(SessionId), kFirstLeg, ExtData), "SetExtDataREC");
}

bool CQuorServerLib::ConnectToServerREC(std::uint64_t SessionId, const char* CallerName, const char* CallerId,
                                        const char* DialNo, const char* ToPeerName, int nTimeout)
{
    QUOR_FACADE_ENGINE(false);
    int kind = -1;
    // Without a resolved peer the recording connection is not attempted, so the initial kind of -1
    // never reaches the SIP call below.
    if (!ResolvePeer(sip, ToPeerName, kind))
        return Checked(sip, false, "ConnectToServerREC");
    return Checked(sip,
                   sip.ConnectToServerREC(NarrowId(SessionId), kFirstLeg, CallerName, CallerId, DialNo, kind,
                                          ToPeerName, nTimeout),
                   "ConnectToServerREC");
}

bool CQuorServerLib::MuteCallServerREC(std::uint64_t SessionId, int nMuteType)
{
    QUOR_FACADE_ENGINE(false);
    return Checked(sip, sip.MuteCallServerREC(NarrowId(SessionId), kFirstLeg, nMuteType), "MuteCallServerREC");
}

const char* CQuorServerLib::GetUserAgentNameCall(std::uint64_t SessionId)
{
    QUOR_FACADE_ENGINE("");
    // Differs from GetUserAgentName in three ways: the id is passed without narrowing, the text
    // skips the SIP side's result string, and an empty answer is returned without a report. A null
    // answer becomes empty text.
    return ReturnText(sip.GetUserAgentNameCall(SessionId));
}

bool CQuorServerLib::AddVectorStoreSearchOpenAI(std::uint64_t SessionId, const char* SearchName,
                                                const char16_t* SearchDesc, const char* VectorStoreId,
                                                const char16_t* Filters, int nMaxNoResults)
{
    QUOR_FACADE_ENGINE(false);
    return ai.AddVectorStoreSearchOpenAI(SessionId, SearchName, SearchDesc, VectorStoreId, Filters, nMaxNoResults);
}

void CQuorServerLib::RemoveVectorStoreSearchOpenAI(std::uint64_t SessionId, const char* SearchName)
{
    QUOR_FACADE_ENGINE();
    ai.RemoveVectorStoreSearchOpenAI(SessionId, SearchName);
}

void CQuorServerLib::RemoveVectorStoreSearchAllOpenAI(std::uint64_t SessionId)
{
    QUOR_FACADE_ENGINE();
    ai.RemoveVectorStoreSearchAllOpenAI(SessionId);
}

bool CQuorServerLib::InputTranscriptOpenAI(std::uint64_t SessionId, bool Activate, const char* Model,
                                           const char* NoiseReduction)
{
    QUOR_FACADE_ENGINE(false);
    // Model and NoiseReduction are passed on even when Activate is false; whether they count then
    // is left to the AI side.
    return ai.InputTranscriptOpenAI(SessionId, Activate, Model, NoiseReduction);
}

}  // namespace QuorServerCOM
