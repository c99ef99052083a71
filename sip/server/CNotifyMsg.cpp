#include "sip/server/CNotifyMsg.h"

#include <atomic>

#include "sip/message/sip_header_values.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CCallTick.h"
#include "sip/server/CNotifyMsgPool.h"
#include "sip/server/CSeqSequenceSIP.h"

bool notify_build_request(CMsgSIP& request, const char* callId, int cseq, const CCustomHeader& headers)
{
    CQuorString from, tagged;
    if (!request.GetFromUri(from) || from.IsEmpty())
        return false;
    // A request outside a dialog must carry a From tag (RFC 3261 section
    // 8.1.1.3); the answer's To tag and ours make the pair a peer expects.
    sip_name_addr_add_tag(from, "", tagged);
    if (tagged.IsEmpty() || CQuorString::IsEmptyText(callId))
        return false;
    CQuorString branch;
    if (!request.SetMethod("NOTIFY") || !request.SetFrom(tagged) || !request.SetContactUserFrom(from, "") ||
        !request.SetCallId(callId) || !request.SetCSeqNumber("NOTIFY", cseq) || !request.SetBranch(branch) ||
        !request.SetMaxForwards("70"))
        return false;
    headers.AddCustomHeaders(CCustomHeader::kNotify, request);
    return true;
}

std::uint32_t CNotifyMsg::FollowingNotifyId(std::uint32_t id)
{
    ++id;
    if (id == 0 || id == kNoId)
        id = 1;
    return id;
}

std::uint32_t CNotifyMsg::NextNotifyId()
{
    // 0 until the first NOTIFY object is made.
    static std::atomic<std::uint32_t> next{0};
    std::uint32_t value = next.load(std::memory_order_relaxed);
    if (value == 0) {
        std::uint32_t first = sip_random32() & 0xFFFFu;
        if (first == 0)
            first = 1742;
        if (next.compare_exchange_strong(value, first, std::memory_order_relaxed))
            value = first;
    }
    std::uint32_t following;
    do {
        following = FollowingNotifyId(value);
    } while (!next.compare_exchange_weak(value, following, std::memory_order_relaxed));
    return value;
}

int CNotifyMsg::NextCSeq()
{
    static CSeqSequenceSIP sequence;
    return sequence.Next();
}

CNotifyMsg::CNotifyMsg(CNotifyMsgPool& pool) : m_pool(pool), m_notifyId(NextNotifyId())
{
    sip_new_call_id(m_callId);
}

bool CNotifyMsg::SendRequest(CMsgSIP& addressed)
{
    if (!notify_build_request(addressed, m_callId, NextCSeq(), *this) || !AddTick(addressed)) {
        m_lastError = kErrorBuild;
        return false;
    }
    Send(addressed);
    return true;
}

void CNotifyMsg::OnTickTimeout()
{
    m_pool.OnNotifyTimeout(*this);
}

void CNotifyMsg::OnTickResend(const Entry& entry)
{
    // Over TCP and TLS the request went once (the transport delivers it);
    // the steps still count, so the timeout comes as over UDP.
    if (CCallTick::IsResentOnStep(entry.request))
        Send(entry.request);
}
