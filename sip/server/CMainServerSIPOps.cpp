// The operations of the SIP server that the layer above runs on the server
// thread: settings, users and registrations, lines, call media and waves,
// and the call operations. The message entry, the tick and the notifications
// are in CMainServerSIP.cpp.
#include "sip/server/CMainServerSIP.h"

#include "sip/message/CQuorStackBuildLibSDP.h"
#include "sip/message/sip_header_values.h"
#include "sip/server/CCallSIP.h"

namespace {

// Reported by SetTimer when the tick window does not start the timer.
constexpr int kErrorTimerWindow = 217;
// Transports are numbered from 0 to 2. IsTransport and the loop in AddNetworkRouteSIP both depend
// on this count, so it must grow together with the transports.
constexpr int kTransportCount = 3;

// Guards OpenNetwork and CloseNetwork before the number reaches the socket classes: 0, 1 and 2
// pass, -1 and 3 are refused.
bool IsTransport(int transport)
{
    return transport >= 0 && transport < kTransportCount;
}

}  // namespace

// ---------------------------------------------------------------- helpers

CCallSIP* CMainServerSIP::FindLeg(std::uint32_t callId)
{
    // On an unknown id the error is already recorded here, so a caller that gets null returns
    // false without naming an error of its own.
    CCallSIP* leg = m_calls.Find(callId);
    if (!leg)
        m_lastError = kErrorNoCall;
    return leg;
}

// kNoCall passes without a lookup, so a wave operation may be meant for no particular call. Any
// other id must belong to a leg, and FindLeg records the error if it does not.
bool CMainServerSIP::CheckWaveCall(std::uint32_t callId)
{
    return callId == kNoCall || FindLeg(callId) != nullptr;
}

// Carries a media layer failure over to this server, so the layer above finds it in the same place
// as the server's own errors. The media layer's error is read only when ok is false.
bool CMainServerSIP::MediaResult(bool ok)
{
    return ok || Fail(m_mediaLayer.GetLastError());
}

// ---------------------------------------------------------------- settings

bool CMainServerSIP::OpenNetwork(int transport, const char* listenIP, int port, const char* certificate)
{
    if (!IsTransport(transport))
        return Fail(kErrorBadValue);
    // The class name in front is needed: without it the call would find this same method and
    // recurse without end. A null address or certificate is passed on as empty text.
    if (CSocketSIP::OpenNetwork(transport, listenIP ? listenIP : "", port, certificate ? certificate : ""))
        return true;
    // The open may fail with no error number set. A 0 would look like success to whoever reads the
    // error, so kErrorBadValue takes its place.
    const int error = CQuorSocketSIP::GetLastError();
    return Fail(error ? error : kErrorBadValue);
}

bool CMainServerSIP::CloseNetwork(int transport)
{
    if (!IsTransport(transport))
        return Fail(kErrorBadValue);
    // Qualified for the same reason as in OpenNetwork: the plain name would call this method
    // again.
    CQuorSocketSIP::CloseNetwork(transport);
    return true;
}

bool CMainServerSIP::AddNetworkRouteSIP(const char* assignedIP, const char* routerIP)
{
    if (!AddRoute(assignedIP, routerIP))
        return Fail(kErrorBadValue);
    // Cached routes were chosen before the new entry existed. The route is not bound to one
    // transport, so the caches of all three are cleared, and only after the route has been
    // accepted.
    for (int transport = 0; transport < kTransportCount; ++transport)
        ClearRouteCache(transport);
    return true;
}

bool CMainServerSIP::AddNetworkRouteRTP(const char* assignedIP, const char* routerIP)
{
    // Media routes are held by the media layer, apart from the SIP routes above, so adding one
    // here leaves the SIP route caches alone.
    return m_mediaLayer.AddRoute(assignedIP, routerIP) || Fail(kErrorBadValue);
}

bool CMainServerSIP::SetListenPortRangeRTP(int firstPort, int lastPort)
{
    return m_mediaLayer.SetListenPortRangeRTP(firstPort, lastPort) || Fail(kErrorBadValue);
}

bool CMainServerSIP::SetNetworkMediaRTP(const char* listenIP, int firstPort)
{
    return m_mediaLayer.SetNetworkMediaRTP(listenIP ? listenIP : "", firstPort) || Fail(kErrorBadValue);
}

bool CMainServerSIP::AudioSessionLost(bool enable, int seconds)
{
    // A failure here keeps the media layer's own error, while the RTP setters above report
    // kErrorBadValue whatever the cause.
    return MediaResult(m_mediaLayer.AudioSessionLost(enable, seconds));
}

bool CMainServerSIP::SetUserAgentName(const char* name)
{
    SetUserAgent(name ? name : "");
    return true;
}

bool CMainServerSIP::SetSessionNameSDP(const char* name)
{
    sdp_set_session_name(name ? name : "");
    return true;
}

CQuorString CMainServerSIP::GetSessionNameSDP() const
{
    return sdp_get_session_name();
}

bool CMainServerSIP::SetDiagnosticLog(bool received, bool sent)
{
    SetDiagnostics(received, sent);
    return true;
}

bool CMainServerSIP::SetTimer(unsigned int timerId, int milliseconds)
{
    // StartTimer gives no more than success or failure, so every refusal is reported as
    // kErrorTimerWindow.
    return CQuorTeleTickWnd::StartTimer(timerId, milliseconds) || Fail(kErrorTimerWindow);
}

bool CMainServerSIP::KillTimer(unsigned int timerId)
{
    // The base class must be named, or the method would call itself.
    CQuorTeleTickWnd::KillTimer(timerId);
    return true;
}

bool CMainServerSIP::AddCustomHeader(int kind, const char* name, const char* value)
{
    return m_customHeaders.Add(kind, name ? name : "", value ? value : "") || Fail(kErrorBadValue);
}

bool CMainServerSIP::RemoveCustomHeader(int kind, const char* name)
{
    // The range is checked here because the outcome of the removal below is not looked at.
    // AddCustomHeader instead leaves the check to Add, whose result it does use.
    if (kind < 0 || kind >= CCustomHeader::kKinds)
        return Fail(kErrorBadValue);
    // Removing a header that is not there changes nothing and is no error.
    m_customHeaders.Remove(kind, name ? name : "");
    return true;
}

bool CMainServerSIP::RemoveCustomHeaderAll(int kind)
{
    if (kind < 0 || kind >= CCustomHeader::kKinds)
        return Fail(kErrorBadValue);
    m_customHeaders.RemoveAll(kind);
    return true;
}

bool CMainServerSIP::SetRecordFormat(int value)
{
    // Stored unchecked. StartRecordCall reads it at each start, so a new value counts for
    // recordings started after this call.
    m_recordFormat = value;
    return true;
}

bool CMainServerSIP::RegisterUserExpiry(int seconds)
{
    m_registrations.SetExpiry(seconds);
    return true;
}

// ---------------------------------------------------------------- users and registrations

bool CMainServerSIP::AddUser(const char* name, const char* password, const char* codecs)
{
    return m_users.AddUser(name ? name : "", password ? password : "", codecs ? codecs : "") ||
           Fail(m_users.GetLastError());
}

bool CMainServerSIP::RemoveUser(const char* name)
{
    // The result does not tell whether a user of that name existed: the method reports success
    // either way.
    m_users.RemoveUser(name ? name : "");
    return true;
}

bool CMainServerSIP::GetUserCodecList(const char* name, CQuorString& codecs)
{
    // If the user is unknown, the caller's codecs string is left as it was.
    const CUserSIP* user = m_users.FindUser(name ? name : "");
    if (!user)
        return Fail(kErrorNoUser);
    codecs = user->GetCodecs();
    return true;
}

// The common path of AcceptRegister and AuthRegister: find the waiting transaction by its id, find
// the user it belongs to, then run the given member function with that user. Such a function
// returns 0 for success or an error number.
bool CMainServerSIP::DecideRegister(std::uint64_t regId, int (CRegisterSIP::*decide)(CUserSIP*))
{
    CRegisterSIP* transaction = m_registrations.FindByRegId(regId);
    if (!transaction)
        return Fail(kErrorNoRegId);
    // The account name is the attach name once AttachRegister has set one, so a decision made
    // after an attach works on the attached user.
    CUserSIP* user = m_users.FindUser(transaction->GetAccountName());
    if (!user) {
        // The phone gets a final answer even though the decision failed, so it is not left
        // waiting. The layer above still sees kErrorNoUser, whatever Reject returns.
        transaction->Reject(404, "Not Found");
        return Fail(kErrorNoUser);
    }
    const int error = (transaction->*decide)(user);
    return error == 0 || Fail(error);
}

bool CMainServerSIP::AcceptRegister(std::uint64_t regId) { return DecideRegister(regId, &CRegisterSIP::Accept); }

bool CMainServerSIP::AuthRegister(std::uint64_t regId) { return DecideRegister(regId, &CRegisterSIP::Authenticate); }

// Ties the registration to a user entry of another name whose root is the account the phone
// registered with. The steps depend on their order: drop an old attached entry, clear the earlier
// attach name, attach, then store the new name.
bool CMainServerSIP::AttachRegister(std::uint64_t regId, const char* userName)
{
    CRegisterSIP* transaction = m_registrations.FindByRegId(regId);
    if (!transaction)
        return Fail(kErrorNoRegId);
    const char* name = userName ? userName : "";
    // An entry of that name attached before gives way to the new one; a
    // root user of that name stays, and the attach then fails.
    if (const CUserSIP* existing = m_users.FindUser(name); existing && existing->IsAttached())
        m_users.RemoveUser(name);
    // The credential user is the account the phone proved it holds; an
    // earlier attach name must not become the root of this one.
    const CQuorString earlier = transaction->GetAccountName();
    // With the attach name cleared, GetAccountName yields the phone's own account. Say account 100
    // was attached as "desk" and is now to be attached as "hall": earlier holds "desk", and the
    // new entry gets 100 as its root, not "desk".
    transaction->SetAttachName("");
    if (!m_users.AttachUser(name, transaction->GetAccountName())) {
        // The error is picked up before the name is restored. If earlier equals the account name,
        // there was no different attach name to put back.
        const int error = m_users.GetLastError();
        if (earlier != transaction->GetAccountName())
            transaction->SetAttachName(earlier);
        return Fail(error);
    }
    // Set only after the attach succeeded, so that a later accept or authenticate looks up an
    // entry that exists.
    transaction->SetAttachName(name);
    return true;
}

bool CMainServerSIP::RejectRegister(std::uint64_t regId, int status, const char* reason)
{
    CRegisterSIP* transaction = m_registrations.FindByRegId(regId);
    if (!transaction)
        return Fail(kErrorNoRegId);
    // Needs no user lookup, unlike DecideRegister, so a registration for an unknown account can be
    // rejected too, with the status the caller chose.
    const int error = transaction->Reject(status, reason ? reason : "");
    return error == 0 || Fail(error);
}

// ---------------------------------------------------------------- lines

bool CMainServerSIP::AddLine(std::uint32_t lineId, int lineType, const char* displayName, const char* userName,
                             const char* authLogin, const char* authPassword, const char* domain,
                             const char* serverAddress, int serverPort)
{
    // Ids are chosen by the caller. A duplicate is refused before a line object is created, so the
    // existing line stays as it is.
    if (m_lines.Find(lineId))
        return Fail(kErrorLineExists);
    auto text = [](const char* t) { return t ? t : ""; };
    CQuorString addressOfRecord;
    // Domain, user name and display name are joined once into the address of record. The line
    // keeps it, and RegisterLine and UnRegisterLine send it as the identity.
    sip_name_addr_build(text(domain), 0, text(userName), text(displayName), addressOfRecord);
    const int error = m_lines.Add(new CLineSIP(lineId, CLineSIP::TransportFromLineType(lineType), addressOfRecord,
                                               text(userName), text(authLogin), text(authPassword), text(domain),
                                               text(serverAddress), serverPort));
    return error == 0 || Fail(error);
}

bool CMainServerSIP::RemoveLine(std::uint32_t lineId)
{
    if (!m_lines.Find(lineId))
        return Fail(kErrorNoLine);
    // The registration goes before the line it belongs to, so none is left behind under an id that
    // no longer has a line.
    m_lineRegs.Remove(lineId);
    m_lines.Remove(lineId);
    return true;
}

bool CMainServerSIP::RegisterLine(std::uint32_t lineId, int expiry)
{
    CLineSIP* line = m_lines.Find(lineId);
    if (!line)
        return Fail(kErrorNoLine);
    // A catch-all line cannot register, and DialLine refuses to dial out on one as well.
    if (line->IsCatchAll())
        return Fail(kErrorCatchAll);
    // The server's address may have moved since the line was added.
    if (!line->Resolve())
        return Fail(line->GetLastError());
    // The prepared message brings nothing but the destination. It must be filled after Resolve, or
    // the request would go to the address found earlier.
    CMsgSIP prepared;
    prepared.SetAddress(line->GetPeerAddr());
    if (!m_lineRegs.Register(lineId, expiry, line->GetAuthLogin(), line->GetAuthPassword(),
                             line->GetAddressOfRecord(), prepared))
        return Fail(m_lineRegs.GetLastError());
    return true;
}

bool CMainServerSIP::UnRegisterLine(std::uint32_t lineId)
{
    CLineSIP* line = m_lines.Find(lineId);
    if (!line)
        return Fail(kErrorNoLine);
    // There is no new Resolve here: the request goes to the peer address the line already holds,
    // where its registration was sent.
    CMsgSIP prepared;
    prepared.SetAddress(line->GetPeerAddr());
    if (!m_lineRegs.UnRegister(lineId, line->GetAuthLogin(), line->GetAuthPassword(), line->GetAddressOfRecord(),
                               prepared))
        return Fail(m_lineRegs.GetLastError());
    return true;
}

// ---------------------------------------------------------------- media of a call

bool CMainServerSIP::MuteCallVoice(std::uint32_t callId, bool listen, bool speak)
{
    // The lookup comes first and the && stops there on an unknown id: the media layer is not
    // called, and the kErrorNoCall set by FindLeg is not overwritten. The other media operations
    // on a call below work the same way.
    return FindLeg(callId) && MediaResult(m_mediaLayer.CallSessionMuteVoice(callId, listen, speak));
}

bool CMainServerSIP::SetCallMuteREC(std::uint32_t callId, int muteType)
{
    return FindLeg(callId) && MediaResult(m_mediaLayer.MuteCallServerREC(callId, muteType));
}

bool CMainServerSIP::PauseRecordCall(int pause, std::uint32_t callId)
{
    return FindLeg(callId) && MediaResult(m_mediaLayer.PauseRecordCall(pause, callId));
}

bool CMainServerSIP::StartRecordCall(const char* fileName, std::uint32_t callId, int option)
{
    // The format is the server-wide one from SetRecordFormat, while the option belongs to this
    // recording alone.
    return FindLeg(callId) &&
           MediaResult(m_mediaLayer.StartRecordCall(fileName ? fileName : "", callId, m_recordFormat, option));
}

bool CMainServerSIP::StopRecordCall(std::uint32_t callId)
{
    return FindLeg(callId) && MediaResult(m_mediaLayer.StopRecordCall(callId));
}

bool CMainServerSIP::SendAudioData(std::uint32_t callId, const CQuorDataChunk& pcm)
{
    return FindLeg(callId) && MediaResult(m_mediaLayer.SendAudioData(callId, pcm));
}

bool CMainServerSIP::SetPlayWaveMode(std::uint32_t callId, int mode)
{
    return FindLeg(callId) && MediaResult(m_mediaLayer.SetPlayWaveMode(callId, mode));
}

// ---------------------------------------------------------------- waves

std::uint32_t CMainServerSIP::LoadWave(const char* fileName, const CQuorDataBlock& memory)
{
    // The result is an id rather than a success flag, so the error is stored directly.
    // CMediaLayer::kNone tells the caller to read it.
    const std::uint32_t waveId = m_mediaLayer.LoadWave(fileName ? fileName : "", memory);
    if (waveId == CMediaLayer::kNone)
        m_lastError = m_mediaLayer.GetLastError();
    return waveId;
}

bool CMainServerSIP::UnloadWave(std::uint32_t waveId)
{
    // Unloading gives no result that is used here, so an unknown wave has to be caught beforehand
    // to be reported.
    if (!m_mediaLayer.HasWave(waveId))
        return Fail(CMediaLayer::kErrorUnknownId);
    m_mediaLayer.UnloadWave(waveId);
    return true;
}

bool CMainServerSIP::PlayWave(std::uint32_t waveId, std::uint32_t callId, bool loop, int startPosition)
{
    // The call is checked before the wave: with both ids unknown, the error reported is the one
    // for the call.
    return CheckWaveCall(callId) && MediaResult(m_mediaLayer.PlayWave(waveId, callId, loop, startPosition));
}

bool CMainServerSIP::StopWave(std::uint32_t waveId, std::uint32_t callId)
{
    return CheckWaveCall(callId) && MediaResult(m_mediaLayer.StopWave(waveId, callId));
}

bool CMainServerSIP::SetWaveVolume(std::uint32_t waveId, std::uint32_t callId, int volume)
{
    return CheckWaveCall(callId) && MediaResult(m_mediaLayer.SetWaveVolume(waveId, callId, volume));
}

// ---------------------------------------------------------------- calls

namespace {

// Null text is parsed as empty text. Callers that must tell a given list from a missing one test
// HasEntries on the result.
CQuorCodecList ParseCodecs(const char* text)
{
    CQuorCodecList list;
    list.Parse(text ? text : "");
    return list;
}

const char* Text(const char* text)
{
    return text ? text : "";
}

}  // namespace

// For operations that change a running call. An unknown id and a call that is not connected yet
// give different errors, so the layer above can tell them apart. HoldCall and ReInviteCall rely on
// it because a re-INVITE needs an established dialog.
CCallSIP* CMainServerSIP::FindConnectedLeg(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (leg && !leg->IsConnected()) {
        m_lastError = kErrorNotConnected;
        return nullptr;
    }
    return leg;
}

bool CMainServerSIP::AcceptCall(std::uint32_t callId, const char* codecs, std::uint32_t timeoutWord,
                                const char* pipeName)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // The headers must be on the leg before Accept, which sends the answer that carries them.
    ApplyCustomHeaders(*leg, CCustomHeader::kAnswer);
    return leg->Accept(timeoutWord, ParseCodecs(codecs), m_crypto, Text(pipeName)) || Fail(leg->GetLastError());
}

bool CMainServerSIP::CloseCall(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // Its recording call goes first, so the recording server never streams
    // a call that has ended.
    m_recPairs.RemoveRecorded(callId);
    // Which request ends the call depends on its state: CANCEL while it is still being set up, BYE
    // once it is answered. Hangup makes that choice, so the headers for both are put on the leg
    // before it runs.
    ApplyCustomHeaders(*leg, CCustomHeader::kCancel);
    ApplyCustomHeaders(*leg, CCustomHeader::kBye);
    // Whatever the state left to send (a BYE that could not be built, say),
    // the API's close stands: the leg is gone for the layer above.
    leg->Hangup();
    // Out of the id index into the closing list: a second close of this id
    // finds no leg, while the leg still answers retransmissions by Call-ID.
    m_calls.Close(leg);
    return true;
}

bool CMainServerSIP::SendStatusResponse(std::uint32_t callId, int status, const char* reason, const char* contact,
                                        bool& finalSent, const char* codecs)
{
    // Set first, so the caller reads a defined value on every failure path too.
    finalSent = false;
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    ApplyCustomHeaders(*leg, CCustomHeader::kCallResponse);
    // A 183 carries our SDP: with no list given it offers what the leg has,
    // or before the answer what the caller offered (an empty list would give
    // an audio line without a codec).
    CQuorCodecList list = ParseCodecs(codecs);
    // With no codecs given and a leg not yet answered, GetLocalCodecs has no entries and the
    // caller's offer is copied. Once the leg has a local list, that one is used. A list given by
    // the caller is left alone.
    if (!list.HasEntries())
        list.Copy(leg->GetLocalCodecs().HasEntries() ? leg->GetLocalCodecs() : leg->GetRemoteCodecs());
    if (!leg->SendStatus(list, status, reason, contact, m_crypto, finalSent))
        return Fail(leg->GetLastError());
    // With early media on, a 180 is followed by a 183 with the same codec list, so the caller can
    // receive audio before the answer. If the 180 fails, the 183 is not tried.
    if (status == 180 && leg->IsEarlyMedia()) {
        // The 183 is provisional. Its flag goes into a separate variable so that finalSent keeps
        // what the requested status reported.
        bool ignored = false;
        if (!leg->SendStatus(list, 183, reason, contact, m_crypto, ignored))
            return Fail(leg->GetLastError());
    }
    return true;
}

bool CMainServerSIP::HoldCall(std::uint32_t callId, bool hold)
{
    CCallSIP* leg = FindConnectedLeg(callId);
    if (!leg)
        return false;
    // The INVITE object of the leg does the work, but the error is read from the leg.
    const bool ok = hold ? leg->Invite().Hold(*leg) : leg->Invite().UnHold(*leg);
    return ok || Fail(leg->GetLastError());
}

bool CMainServerSIP::ReInviteCall(std::uint32_t callId, const char* fromDisplay, const char* fromUser,
                                  const char* codecs, int direction, std::uint32_t timeoutWord)
{
    CCallSIP* leg = FindConnectedLeg(callId);
    if (!leg)
        return false;
    const CQuorCodecList list = ParseCodecs(codecs);
    // ReInvite is given no codec list, so a new one must be on the leg before the call. With none
    // given, the leg's present list stays in force.
    if (list.HasEntries())
        leg->SetLocalCodecs(list);
    return leg->Invite().ReInvite(*leg, Text(fromDisplay), Text(fromUser), direction, timeoutWord) ||
           Fail(leg->GetLastError());
}

// Types 0 to 3 can be switched on or off one by one. For example, type 2 with enable true passes,
// -1 with enable false passes, and -1 with enable true or type 4 gives kErrorDtmfType.
bool CMainServerSIP::DetectDigitDTMF(int type, std::uint32_t callId, bool enable)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // -1 only switches every detection off; it cannot switch one on.
    if (type < -1 || type > 3 || (type == -1 && enable))
        return Fail(kErrorDtmfType);
    return leg->SetDetectDigit(type, enable) || Fail(leg->GetLastError());
}

// An inBand of 0 sends the digit as a telephone event. Any other value sends it in the audio and
// skips the payload type check.
bool CMainServerSIP::SendDigitDTMF(int inBand, std::uint32_t callId, int digit)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // Telephone events need the payload type the remote SDP named for them.
    if (inBand == 0 && leg->GetEventPayloadType() < 0)
        return Fail(kErrorNoRfc2833);
    // A failed send is read from the leg's media error, not from GetLastError as in the other call
    // operations.
    return leg->SendDigitDTMF(inBand != 0, digit) || Fail(leg->GetMediaError());
}

bool CMainServerSIP::EnableEarlyMedia(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // SendStatusResponse looks at this flag when it sends a 180, so it has to be set before that
    // to make the 183 follow.
    leg->SetEarlyMedia(true);
    return true;
}

bool CMainServerSIP::DisableEarlyMedia(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    leg->SetEarlyMedia(false);
    return true;
}

bool CMainServerSIP::SetExtDataREC(std::uint32_t callId, const char* text)
{
    CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return false;
    // The text is read when a recording call is dialled for this leg and is copied to the new leg
    // then. It must be set before ConnectToServerRECLine or ConnectToServerRECUser to be part of
    // that call.
    leg->SetExtData(text ? text : "");
    return true;
}

CQuorString CMainServerSIP::GetCallIdSIP(std::uint32_t callId)
{
    const CCallSIP* leg = FindLeg(callId);
    // An unknown id gives an empty string and also sets the last error through FindLeg. The other
    // getters below do the same, the numeric ones with -1.
    return leg ? leg->GetSipCallId() : CQuorString();
}

CQuorString CMainServerSIP::GetCallCodecList(std::uint32_t callId, bool local)
{
    const CCallSIP* leg = FindLeg(callId);
    if (!leg)
        return CQuorString();
    return local ? leg->GetLocalCodecs().ToString() : leg->GetRemoteCodecs().ToString();
}

int CMainServerSIP::GetCallCodecSend(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    // RTP payload types are not negative, so -1 cannot be mistaken for a codec.
    return leg ? leg->GetSendPayloadType() : -1;
}

int CMainServerSIP::GetCallCodecRecv(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    return leg ? leg->GetRecvPayloadType() : -1;
}

CQuorString CMainServerSIP::GetUserAgentNameCall(std::uint32_t callId)
{
    const CCallSIP* leg = FindLeg(callId);
    return leg ? leg->GetRemoteUserAgent() : CQuorString();
}

// ---------------------------------------------------------------- dialling

CCallSIP* CMainServerSIP::DialCall(const CMsgSIP& prepared, const char* contactUser, const char* authLogin,
                                   const char* authPassword, const char* codecs, std::uint32_t timeoutWord,
                                   bool siprec, const char* extData)
{
    CCallSIP* leg = m_calls.CreateOutgoing(siprec);
    if (!leg) {
        Fail(kErrorNoFreeId);
        return nullptr;
    }
    if (siprec)
        leg->SetExtData(Text(extData));
    ApplyCustomHeaders(*leg, CCustomHeader::kInvite);
    leg->SetContactUser(Text(contactUser));
    CQuorString from, to, requestUri;
    prepared.GetFromUri(from);
    prepared.GetToUri(to);
    prepared.GetRequestUri(requestUri);
    if (leg->Dial(timeoutWord, Text(authLogin), Text(authPassword), from, to, requestUri, ParseCodecs(codecs), m_crypto,
                  prepared))
        return leg;
    Fail(leg->GetLastError());
    // Nothing went out: the leg and its RTP port go at once.
    leg->DeleteCallMedia();
    m_calls.Retire(leg);
    return nullptr;
}

CCallSIP* CMainServerSIP::DialLine(std::uint32_t lineId, const char* text1, const char* text2, const char* text5,
                                   const char* text6, const char* codecs, std::uint32_t timeoutWord, bool siprec,
                                   const char* extData)
{
    const CLineSIP* line = m_lines.Find(lineId);
    if (!line) {
        Fail(kErrorNoLine);
        return nullptr;
    }
    if (line->IsCatchAll()) {
        Fail(kErrorCatchAll);
        return nullptr;
    }
    CMsgSIP prepared;
    CQuorString login, password;
    if (!line->AddressRequest(prepared, Text(text1), Text(text2), "", Text(text6), Text(text5), login, password)) {
        Fail(CCallSIP::kErrorBuildInvite);
        return nullptr;
    }
    CCallSIP* leg = DialCall(prepared, line->ContactUserFor(Text(text1), Text(text5)), login, password, codecs,
                             timeoutWord, siprec, extData);
    if (leg)
        leg->SetDialSource(CCallSIP::kSourceLine, "", line->GetLineId());
    return leg;
}

CCallSIP* CMainServerSIP::DialUser(const char* userName, const char* text1, const char* text2, const char* text3,
                                   const char* text4, const char* text5, const char* text6, const char* codecs,
                                   std::uint32_t timeoutWord, bool siprec, const char* extData)
{
    const CUserSIP* user = m_users.FindUser(Text(userName));
    if (!user) {
        Fail(kErrorNoUser);
        return nullptr;
    }
    if (!user->IsRegistered()) {
        Fail(kErrorNotRegistered);
        return nullptr;
    }
    // The caller is the first pair, else the second (the party a recorded
    // or relayed call came from).
    const bool firstEmpty = CQuorString::IsEmptyText(text1) && CQuorString::IsEmptyText(text2);
    CMsgSIP prepared;
    CQuorString login, password;
    const char* callerDisplay = firstEmpty ? Text(text3) : Text(text1);
    const char* callerUser = firstEmpty ? Text(text4) : Text(text2);
    if (!user->AddressRequest(prepared, callerDisplay, callerUser, "", Text(text6), Text(text5), login, password)) {
        Fail(CCallSIP::kErrorBuildInvite);
        return nullptr;
    }
    CCallSIP* leg = DialCall(prepared, CUserSIP::ContactUserFor(callerDisplay, callerUser, Text(text5)), login,
                             password, codecs, timeoutWord, siprec, extData);
    if (leg)
        leg->SetDialSource(CCallSIP::kSourceUser, user->GetName(), kNoCall);
    return leg;
}

std::uint32_t CMainServerSIP::DialCallLine(std::uint32_t lineId, const char* text1, const char* text2,
                                           const char* text3, const char* text4, const char* text5,
                                           const char* text6, const char* codecs, std::uint32_t timeoutWord)
{
    // The line's own display and user name (texts 3 and 4) are the line
    // record's already: it builds From from them when no caller is given.
    (void)text3, (void)text4;
    const CCallSIP* leg = DialLine(lineId, text1, text2, text5, text6, codecs, timeoutWord, false, "");
    return leg ? leg->GetId() : kNoCall;
}

std::uint32_t CMainServerSIP::DialCallUser(const char* userName, const char* text1, const char* text2,
                                           const char* text3, const char* text4, const char* text5,
                                           const char* text6, const char* codecs, std::uint32_t timeoutWord)
{
    const CCallSIP* leg = DialUser(userName, text1, text2, text3, text4, text5, text6, codecs, timeoutWord, false, "");
    return leg ? leg->GetId() : kNoCall;
}

// ---------------------------------------------------------------- SIPREC

CCallSIP* CMainServerSIP::FindRecordableLeg(std::uint32_t callId)
{
    CCallSIP* leg = FindLeg(callId);
    if (leg && (leg->IsSiprec() || m_recPairs.IsRecording(callId))) {
        Fail(kErrorBadValue);
        return nullptr;
    }
    return leg;
}

bool CMainServerSIP::PairRecording(std::uint32_t recordedId, CCallSIP* recording)
{
    const std::uint32_t recordingId = recording->GetId();
    if (m_recPairs.Add(recordedId, recordingId))
        return true;
    const int mediaError = m_mediaLayer.GetLastError();
    // The pairs close a call whose link failed; any other refusal leaves it
    // to us, and a recording call without a pair would stream nothing.
    CloseRecordingCall(recordingId);
    return Fail(mediaError ? mediaError : kErrorBadValue);
}

bool CMainServerSIP::ConnectToServerRECLine(std::uint32_t callId, std::uint32_t lineId, const char* text1,
                                            const char* text2, const char* text3, const char* text4,
                                            const char* text5, const char* text6, const char* codecs,
                                            std::uint32_t timeoutWord)
{
    (void)text3, (void)text4;
    const CCallSIP* recorded = FindRecordableLeg(callId);
    if (!recorded)
        return false;
    CCallSIP* recording =
        DialLine(lineId, text1, text2, text5, text6, codecs, timeoutWord, true, recorded->GetExtData());
    return recording && PairRecording(callId, recording);
}

bool CMainServerSIP::ConnectToServerRECUser(std::uint32_t callId, const char* userName, const char* text1,
                                            const char* text2, const char* text3, const char* text4,
                                            const char* text5, const char* text6, const char* codecs,
                                            std::uint32_t timeoutWord)
{
    const CCallSIP* recorded = FindRecordableLeg(callId);
    if (!recorded)
        return false;
    CCallSIP* recording = DialUser(userName, text1, text2, text3, text4, text5, text6, codecs, timeoutWord, true,
                                   recorded->GetExtData());
    return recording && PairRecording(callId, recording);
}
