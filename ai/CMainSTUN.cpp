/*
 * Checks connectivity for one transport with STUN binding messages. SendBindingRequest builds one
 * request, keeps its bytes and sends it to the candidates; timer ticks resend those same bytes
 * until OnMessage brings a matching success response or the schedule ends. An accepted success
 * fixes the selected address, after which datagrams from other addresses are ignored. Peer
 * requests are answered at once and arm a delayed request of our own. SetRemote has to come before
 * SendBindingRequest, because the request is keyed with the remote password.
 */
#include "ai/CMainSTUN.h"

#include <algorithm>
#include <cstring>

#include "platform/Ipv4Address.h"
#include "platform/SecureRandom.h"

namespace QuorWebSTUN {

namespace {

constexpr int kScheduleEnd = -1;
constexpr const char* kTimeoutReason = "Error: Timeout";

// A port written as 1 to 5 decimal digits with a value of 1 to 65535; no
// sign, no spaces, nothing cut to 16 bits.
bool ParsePort(const char* text, int& port)
{
    if (!text || !*text)
        return false;
    int value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        // The five-digit cap also keeps the value at 99999 or less, so the int cannot overflow
        // before the range check. Leading zeros count as digits: "00080" gives 80, "000080" is
        // refused.
        if (*p < '0' || *p > '9' || ++digits > 5)
            return false;
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    // Written only on success, so a refused text leaves the caller's variable as it was.
    port = value;
    return true;
}

}  // namespace

CQuorLibSTUN::CQuorLibSTUN(const char* localUfrag, const char* localPassword)
    : m_stun(std::make_unique<CMainSTUN>(this, localUfrag, localPassword))
{
}

// Defined here because the header only forward-declares CMainSTUN ahead of the handle, and
// unique_ptr needs the complete type to delete it.
CQuorLibSTUN::~CQuorLibSTUN() = default;

std::vector<unsigned char> CBindingReqMsg::BuildBindingRequest(const CQuorString& localUfrag,
                                                               const CQuorString& remoteUfrag,
                                                               const CQuorString& remotePassword)
{
    unsigned char id[kTransactionIdSize];
    if (!quor::platform::SecureRandomBytes(id, sizeof id))
        return {};
    CStunWriter w(kBindingRequest, id);
    // The receiver's ufrag comes first: with local "abcd" and remote "wxyz" the name is
    // "wxyz:abcd". OnRequest expects the mirror image from the other side.
    const CQuorString username = remoteUfrag + ":" + localUfrag;
    w.Attribute(kAttrUsername, username.GetBuffer(), username.GetLength());
    w.Attribute(kAttrUseCandidate, nullptr, 0);
    // The HMAC covers the attributes written before it, so the user name and the nomination flag
    // must already be in place. The fingerprint has to be the last attribute.
    if (!w.Integrity(remotePassword, remotePassword.GetLength()))
        return {};
    w.Fingerprint();
    return w.Bytes();
}

std::vector<unsigned char> CResponseSuccessMsg::BuildSuccessResponse(
    const unsigned char transactionId[kTransactionIdSize], std::uint32_t address, int port,
    const CQuorString& localPassword)
{
    CStunWriter w(kBindingSuccess, transactionId);
    w.XorMappedAddress(address, port);
    if (!w.Integrity(localPassword, localPassword.GetLength()))
        return {};
    w.Fingerprint();
    return w.Bytes();
}

std::vector<unsigned char> CResponseErrorMsg::BuildErrorResponse(const unsigned char transactionId[kTransactionIdSize])
{
    CStunWriter w(kBindingError, transactionId);
    // Class 5 and number 0 together make code 500.
    w.ErrorCode(5, 0, "Server Error");
    return w.Bytes();
}

CMainSTUN::CMainSTUN(CQuorLibSTUN* owner, const char* localUfrag, const char* localPassword)
    : m_owner(owner), m_localUfrag(localUfrag), m_localPassword(localPassword)
{
}

CMainSTUN::~CMainSTUN()
{
    StopAllTimers();
}

void CMainSTUN::SetRemote(const char* ufrag, const char* password, const std::vector<CQuorString>& addresses,
                          const std::vector<CQuorString>& ports)
{
    m_remoteUfrag = ufrag;
    m_remotePassword = password;
    m_candidateAddresses = addresses;
    m_candidatePorts = ports;
    // Pairs only: a list longer than the other has nothing to pair with.
    const size_t n = std::min(m_candidateAddresses.size(), m_candidatePorts.size());
    m_candidateAddresses.resize(n);
    m_candidatePorts.resize(n);
}

void CMainSTUN::Reset()
{
    m_selectedAddress = 0;
    m_selectedPort = -1;
    // Clearing the stored request also makes OnSuccess drop a late answer to it, since there is no
    // transaction id left to match.
    StopRetransmit();
    KillTimer(kTimerFollowUp);
    m_followUpPending = false;
    m_remoteUfrag.Empty();
    m_remotePassword.Empty();
    m_candidateAddresses.clear();
    m_candidatePorts.clear();
}

void CMainSTUN::StopRetransmit()
{
    KillTimer(kTimerRetransmit);
    m_retransmitting = false;
    m_request.clear();
    m_schedule.clear();
    m_tick = 0;
}

bool CMainSTUN::SendBindingRequest(const char* localUfrag, const char* remoteUfrag)
{
    m_requestLocalUfrag = localUfrag;
    m_requestRemoteUfrag = remoteUfrag;
    // Built before the running schedule is touched: when building fails, an earlier request keeps
    // being resent. Each call draws a new transaction id, so answers to the previous request stop
    // matching once this one is stored.
    std::vector<unsigned char> request = BuildBindingRequest(m_requestLocalUfrag, m_requestRemoteUfrag, m_remotePassword);
    if (request.empty())
        return false;
    // Has to precede the assignment below, because it empties m_request.
    StopRetransmit();
    m_request = std::move(request);
    SendStored();
    // The entries are tick numbers, and the first tick comes one second after the immediate send.
    // The request therefore goes out at about 0, 1, 3, 5, 7 and 9 seconds, and the tick at 10
    // seconds finds the end mark and reports the timeout.
    m_schedule = {0, 2, 4, 6, 8, kScheduleEnd};
    m_tick = 0;
    m_retransmitting = true;
    StartTimer(kTimerRetransmit, kRetransmitMs);
    return true;
}

void CMainSTUN::SendStored()
{
    if (m_request.empty())
        return;
    const unsigned char* data = m_request.data();
    const int length = static_cast<int>(m_request.size());
    // After a success the candidate list is empty, so a follow-up request goes to the selected
    // address alone. With neither candidates nor a selection nothing is sent, yet the schedule
    // still runs to its timeout.
    if (m_candidateAddresses.empty()) {
        if (m_selectedAddress != 0)
            m_owner->SendRequest(data, length, m_selectedAddress, m_selectedPort);
        return;
    }
    for (size_t i = 0; i < m_candidateAddresses.size(); ++i) {
        // Only a dotted IPv4 address and a real port are used: a name would
        // need a lookup on the media thread, and a port past 65535 would be
        // cut to some other port.
        std::uint32_t numeric = 0;
        int port = 0;
        // The parsed address serves only as a check, as the callback takes the text. A bad pair is
        // skipped and the remaining ones are still tried.
        if (!QuorParseIPv4(m_candidateAddresses[i], numeric) || !ParsePort(m_candidatePorts[i], port))
            continue;
        m_owner->SendRequestTo(data, length, m_candidateAddresses[i], port);
    }
}

void CMainSTUN::OnStunTick(unsigned int id)
{
    if (id == kTimerFollowUp) {
        KillTimer(kTimerFollowUp);
        // The flag decides, not the timer: a tick that arrives after Reset does nothing.
        if (!m_followUpPending)
            return;
        m_followUpPending = false;
        if (!m_requestRemoteUfrag.IsEmpty())
            SendBindingRequest(m_requestLocalUfrag, m_requestRemoteUfrag);
        return;
    }
    if (id != kTimerRetransmit || !m_retransmitting)
        return;
    if (m_schedule.empty() || m_schedule.front() == kScheduleEnd) {
        // Stopped before the callback, so the owner sees an idle engine and a new request started
        // from there is not wiped afterwards.
        StopRetransmit();
        m_owner->OnNegotiationFailed(kTimeoutReason);
        return;
    }
    // At most one entry is used per tick, and the entry is removed first so that the front is
    // always the next tick to send on.
    if (m_schedule.front() == m_tick) {
        m_schedule.erase(m_schedule.begin());
        SendStored();
    }
    ++m_tick;
}

void CMainSTUN::OnMessage(const unsigned char* message, int length, std::uint32_t address, int port)
{
    // Only the address is compared; a different port on the selected address still gets through.
    if (m_selectedAddress != 0 && address != m_selectedAddress)
        return;
    CStunParsed parsed;
    if (!stun_parse(message, length, parsed))
        return;
    // A truncated request goes on because it earns an error response, while a truncated success is
    // dropped.
    if (parsed.type == kBindingRequest)
        OnRequest(message, length, parsed, address, port);
    else if (parsed.type == kBindingSuccess && !parsed.truncated)
        OnSuccess(message, length, parsed, address, port);
}

void CMainSTUN::OnRequest(const unsigned char* message, int length, const CStunParsed& parsed, std::uint32_t address,
                          int port)
{
    // A request cut short by an attribute running past its end is answered
    // with the error, whatever it held before that.
    const bool valid = !parsed.truncated && parsed.hasUsername && parsed.usernameHasColon &&
                       !parsed.usernameBefore.IsEmpty() && !parsed.usernameAfter.IsEmpty() &&
                       parsed.usernameBefore.Equals(m_localUfrag) && parsed.usernameAfter.Equals(m_remoteUfrag) &&
                       stun_check_integrity(message, length, parsed, m_localPassword, m_localPassword.GetLength());
    // The success response carries back the address and port the request came from, which tells
    // the sender how it is seen from here.
    const std::vector<unsigned char> response = valid
                                                    ? BuildSuccessResponse(parsed.transactionId, address, port, m_localPassword)
                                                    : BuildErrorResponse(parsed.transactionId);
    if (!response.empty())
        m_owner->SendResponse(response.data(), static_cast<int>(response.size()), address, port);
    // The service checking us means it has our candidate now; one more
    // request of ours shortly after meets it ready.
    m_followUpPending = true;
    // Armed after an error response too, and even when no response could be built.
    StartTimer(kTimerFollowUp, kFollowUpMs);
}

void CMainSTUN::OnSuccess(const unsigned char* message, int length, const CStunParsed& parsed, std::uint32_t address,
                          int port)
{
    // The size check comes first, as it guards the read of the transaction id, which starts at
    // byte 8 of the STUN header. The integrity check uses the remote password because the
    // responder signs with its own.
    if (m_request.size() < static_cast<size_t>(kHeaderSize) ||
        std::memcmp(parsed.transactionId, m_request.data() + 8, kTransactionIdSize) != 0 ||
        !stun_check_integrity(message, length, parsed, m_remotePassword, m_remotePassword.GetLength()))
        return;
    m_selectedAddress = address;
    m_selectedPort = port;
    m_candidateAddresses.clear();
    m_candidatePorts.clear();
    StopRetransmit();
    // Called last, when the selection is set and the schedule stopped, so the owner can query the
    // engine or start another request from the callback.
    m_owner->OnNegotiated(address, port);
}

}  // namespace QuorWebSTUN
