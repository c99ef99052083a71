#include "sip/server/CObjINVITE.h"

#include "sip/message/sip_header_values.h"
#include "sip/server/CCallSIP.h"

bool CObjINVITE::OnInvite(CCallSIP& leg, const CMsgSIP& invite)
{
    // The top Via's branch names this INVITE for its CANCEL and ACK.
    CQuorStringList vias;
    CQuorString host, branch;
    int port = 0;
    if (!invite.GetVias(vias) || vias.IsEmpty() ||
        !sip_via_get_host_port_branch(vias.GetHead()->value, host, port, branch))
        return false;
    if (!leg.SetupFromInvite(invite))
        return false;
    m_branch = branch;
    m_direction = kIncoming;
    m_received = invite;
    m_hasReceived = true;
    if (m_userAgent.IsEmpty())
        invite.GetUserAgent(m_userAgent);
    return true;
}

void CObjINVITE::OnAck(CCallSIP& leg, const CMsgSIP& ack)
{
    (void)leg;
    (void)ack;
}

void CObjINVITE::OnResponse(CCallSIP& leg, const CMsgSIP& response)
{
    (void)leg;
    (void)response;
}

bool CObjINVITE::Answer(CCallSIP& leg, const CQuorCodecList& codecs, std::uint32_t timeoutWord)
{
    (void)leg;
    (void)codecs;
    (void)timeoutWord;
    return false;
}

bool CObjINVITE::SendInvite(CCallSIP& leg, bool siprec, const char* originUser, std::uint32_t timeoutWord,
                            const char* from, const char* to, const char* requestUri, const CMsgSIP& first)
{
    (void)leg;
    (void)siprec;
    (void)originUser;
    (void)timeoutWord;
    (void)from;
    (void)to;
    (void)requestUri;
    (void)first;
    return false;
}

bool CObjINVITE::Hold(CCallSIP& leg)
{
    (void)leg;
    return false;
}

bool CObjINVITE::UnHold(CCallSIP& leg)
{
    (void)leg;
    return false;
}

bool CObjINVITE::ReInvite(CCallSIP& leg, const char* fromDisplay, const char* fromUser, int direction,
                          std::uint32_t timeoutWord)
{
    (void)leg;
    (void)fromDisplay;
    (void)fromUser;
    (void)direction;
    (void)timeoutWord;
    return false;
}

void CObjINVITE::OnDeadline(CCallSIP& leg) { (void)leg; }

void CObjINVITE::OnTimeout(CCallSIP& leg) { (void)leg; }

void CObjINVITE::ResetTransaction()
{
    m_purpose = 0;
    m_holdSuccess = false;
    m_unholdSuccess = false;
    m_remoteHold = false;
}
