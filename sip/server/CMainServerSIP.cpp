#include "sip/server/CMainServerSIP.h"

#include "runtime/CQuorString.h"

CMainServerSIP::CMainServerSIP()
{
    m_crypto.SetCryptoNone(false);
}

CMainServerSIP::~CMainServerSIP()
{
    // A firing during destruction would reach members already gone.
    StopTick();
    // No parsed message may reach a half-destroyed server.
    CloseAllNetworks();
}

bool CMainServerSIP::Start(IServerEventSIP* target)
{
    if (!target) {
        m_lastError = kErrorStart;
        return false;
    }
    if (!StartTick()) {
        Stop();
        m_lastError = kErrorStart;
        return false;
    }
    m_target = target;
    ClearRoutes();
    SetDiagnostics(false, false);
    StartSockets();
    return true;
}

void CMainServerSIP::Stop()
{
    StopTick();
    CloseAllNetworks();
    ReleaseSharedSdp();
    m_target = nullptr;
}

void CMainServerSIP::OnDiagnosticRecv(const char* text, const char* ip, int port)
{
    if (m_target)
        m_target->OnDiagnosticRecvSIP(text, ip, port);
}

void CMainServerSIP::OnDiagnosticSent(const char* text, const char* ip, int port)
{
    if (m_target)
        m_target->OnDiagnosticSentSIP(text, ip, port);
}

void CMainServerSIP::OnErrorReport(int code, const char* text)
{
    if (m_target)
        m_target->OnQuorErrorCode(static_cast<std::uint32_t>(-1), code, text);
}

bool CMainServerSIP::AttackDetectScanSIP(const char* domain)
{
    SetDomain(domain);
    return true;
}

bool CMainServerSIP::AttackDetectFloodSIP(std::int32_t limit)
{
    CAttackFloodSIP::SetLimit(static_cast<std::uint32_t>(limit));
    return true;
}

bool CMainServerSIP::AttackDetectBruteForceSIP(std::int32_t limit, std::int32_t intervalSeconds)
{
    CAttackBruteForceSIP::SetLimit(static_cast<std::uint32_t>(limit), intervalSeconds);
    return true;
}

void CMainServerSIP::PurgeAttackCounters()
{
    CAttackFloodSIP::Purge();
    PurgeAuthFailures();
}

void CMainServerSIP::OnTickCode(int code)
{
    switch (code) {
    case 206:
        PurgeAttackCounters();
        break;
    default:
        break;
    }
}

void CMainServerSIP::OnScanDetected(const char* method, const char* ip, int port, int transport)
{
    if (m_target)
        m_target->OnAttackDetectedScanSIP(method, ip, port, transport);
}

void CMainServerSIP::OnFloodDetected(const char* ip, int port, int transport)
{
    if (m_target)
        m_target->OnAttackDetectedFloodSIP(ip, port, transport);
}

void CMainServerSIP::OnBruteForceDetected(const char* method, std::uint32_t failures, const char* ip, int port,
                                          int transport)
{
    if (m_target)
        m_target->OnAttackDetectedBruteForceSIP(method, static_cast<int>(failures), ip, port, transport);
}

void CMainServerSIP::OnMessage(CMsgSIP& message)
{
    if (message.IsRequest()) {
        // Counting never drops the request here; the detector reports floods.
        CountFlood(message);
        DispatchRequest(message);
        return;
    }
    DispatchResponse(message);
}

void CMainServerSIP::AnswerRequest(const CMsgSIP& request, int status, const char* reason)
{
    CMsgSIP response;
    if (request.BuildResponse(status, reason, response))
        Send(response);
}

void CMainServerSIP::AnswerWithoutLeg(const CMsgSIP& request)
{
    if (!IsScanCounted(request))
        AnswerRequest(request, 200, "OK");
}

void CMainServerSIP::DispatchRequest(CMsgSIP& request)
{
    if (request.IsOptions()) {
        if (!IsScanCounted(request))
            AnswerRequest(request, 200, "OK");
    } else if (request.IsUpdate() || request.IsInfo()) {
        if (!OfferToCallLeg(request))
            AnswerWithoutLeg(request);
    } else if (request.IsRegister()) {
        if (!IsScanCounted(request))
            OfferToRegistrar(request);
    } else if (request.IsInvite()) {
        if (!OfferToCallLeg(request))
            OfferNewInvite(request);
    } else if (request.IsAck() || request.IsCancel() || request.IsBye() || request.IsRefer()) {
        // Without a leg these belong to no transaction of ours: no answer.
        OfferToCallLeg(request);
    } else if (request.IsNotify()) {
        if (request.IsEventPresence())
            OfferToSubscriptions(request);
        else if (!OfferToCallLeg(request))
            AnswerWithoutLeg(request);
    } else if (request.IsSubscribe()) {
        if (request.IsEventPresence())
            OfferToSubscriptions(request);
    } else if (request.IsMessage()) {
        OfferToChat(request);
    } else if (request.IsPublish() && request.IsEventRtcpXr()) {
        // Call-quality reports of phones: taken without an answer.
    } else if (request.IsPrack()) {
        OfferToCallLeg(request);
    } else if (!IsScanCounted(request)) {
        AnswerRequest(request, 405, "Method Not Allowed");
    }
}

void CMainServerSIP::DispatchResponse(CMsgSIP& response)
{
    if (response.IsResponseTo("REGISTER")) {
        OfferToLineRegistrations(response);
    } else if (response.IsResponseTo("SUBSCRIBE")) {
        OfferToSubscriptions(response);
    } else if (response.IsResponseTo("MESSAGE")) {
        OfferToChat(response);
    } else if (response.IsResponseTo("NOTIFY")) {
        if (!OfferToCallLeg(response) && !OfferToSubscriptions(response) && !OfferToStandaloneNotify(response))
            OfferToGeneralRequests(response);
    } else if (response.IsResponseTo("INFO")) {
        // The leg is looked up and nothing is done: INFO answers change no state.
    } else if (response.IsResponseTo("INVITE") || response.IsResponseTo("CANCEL") ||
               response.IsResponseTo("BYE") || response.IsResponseTo("REFER") || response.IsResponseTo("PRACK")) {
        OfferToCallLeg(response);
    }
}
