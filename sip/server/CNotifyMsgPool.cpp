/*
 * Tracks standalone NOTIFY requests from sending to outcome, in a hash keyed by Call-ID. SendLine
 * and SendUser address a request and pass it to Send, which enters the object in the table only
 * after SendRequest has succeeded. OnResponse settles an entry through the Call-ID of the answer,
 * while Tick steps each entry and so leads back into OnNotifyTimeout when one runs out. An entry
 * leaves the table before its outcome is posted, so no NOTIFY gets two outcomes.
 */
#include "sip/server/CNotifyMsgPool.h"

#include <memory>
#include <vector>

#include "sip/server/CLineSIP.h"
#include "sip/server/CUserPool.h"

CNotifyMsgPool::CNotifyMsgPool()
{
    m_notifies.InitHashTable(kBuckets);
}

CNotifyMsgPool::~CNotifyMsgPool()
{
    Clear();
}

void CNotifyMsgPool::SetHeaders(const CCustomHeader& server)
{
    // Requests already sent keep the headers they were built with, since Send copies this set into
    // each new NOTIFY.
    m_headers.CopyCustomHeaders(server, CCustomHeader::kNotify);
}

CNotifyMsg* CNotifyMsgPool::Find(const char* callId) const
{
    CNotifyMsg* notify = nullptr;
    return m_notifies.Lookup(callId, notify) ? notify : nullptr;
}

std::uint32_t CNotifyMsgPool::Send(CMsgSIP& addressed, bool addressedOk)
{
    auto notify = std::make_unique<CNotifyMsg>(*this);
    notify->CopyCustomHeaders(m_headers, CCustomHeader::kNotify);
    // A NOTIFY that cannot go out is not kept: its id would be reported as
    // sent and never hear an outcome.
    if (!addressedOk || !notify->SendRequest(addressed)) {
        m_lastError = kErrorBuild;
        return kNoId;
    }
    // The id and Call-ID are read before release() empties the pointer; within the SetAt call the
    // order of the arguments would not be certain.
    const std::uint32_t id = notify->GetNotifyId();
    const CQuorString callId = notify->GetCallId();
    m_notifies.SetAt(callId, notify.release());
    return id;
}

std::uint32_t CNotifyMsgPool::SendLine(const CLineTableSIP& lines, std::uint32_t lineId, const char* fromUser,
                                       const char* targetUser)
{
    (void)fromUser;
    const CLineSIP* line = lines.Find(lineId);
    if (!line) {
        m_lastError = kErrorUnknownLine;
        return kNoId;
    }
    const char* target = CQuorString::IsEmptyText(targetUser) ? line->GetUserName().GetBuffer() : targetUser;
    CMsgSIP request;
    CQuorString authUser, authPassword;
    const bool addressed = line->AddressRequest(request, "", "", "", target, "", authUser, authPassword);
    return Send(request, addressed);
}

std::uint32_t CNotifyMsgPool::SendUser(const CUserPool& users, const char* userName, const char* fromUser,
                                       const char* targetUser)
{
    const CUserSIP* user = users.FindUser(userName);
    if (!user) {
        m_lastError = kErrorUnknownUser;
        return kNoId;
    }
    if (!user->IsRegistered()) {
        m_lastError = kErrorNotRegistered;
        return kNoId;
    }
    const char* from = CQuorString::IsEmptyText(fromUser) ? userName : fromUser;
    const char* target = CQuorString::IsEmptyText(targetUser) ? userName : targetUser;
    CMsgSIP request;
    CQuorString authUser, authPassword;
    const bool addressed = user->AddressRequest(request, "", from, "", target, "", authUser, authPassword);
    return Send(request, addressed);
}

bool CNotifyMsgPool::OnResponse(const CMsgSIP& response)
{
    CQuorString callId;
    if (!response.GetCallId(callId))
        return false;
    CNotifyMsg* notify = Find(callId);
    if (!notify)
        return false;
    // The entry stays in the table, so the later final answer with the same Call-ID still finds
    // it.
    if (response.Is1xx()) {
        notify->StopResend(response);
        return true;
    }
    m_notifies.RemoveKey(callId);
    std::unique_ptr<CNotifyMsg> done(notify);
    // Every final status outside 2xx counts as a failure, a 401 or 407 challenge included: it is
    // reported with its status and not retried with credentials.
    if (response.Is2xx()) {
        PostSendNotifyMsgSuccess(done->GetNotifyId());
    } else {
        CQuorString reason;
        response.GetReasonPhrase(reason);
        PostSendNotifyMsgFailed(done->GetNotifyId(), response.GetStatusCode(), reason);
    }
    return true;
}

void CNotifyMsgPool::OnNotifyTimeout(CNotifyMsg& notify)
{
    // Runs inside the NOTIFY's own StepTicks, so the object cannot be deleted here and is parked
    // until the next Tick or Clear. An answer that comes after this finds no entry, and OnResponse
    // returns false.
    m_notifies.RemoveKey(notify.GetCallId());
    m_timedOut.AddTail(&notify);
    PostSendNotifyMsgFailed(notify.GetNotifyId(), 408, "Request Timeout");
}

void CNotifyMsgPool::DeleteTimedOut()
{
    while (!m_timedOut.IsEmpty())
        delete m_timedOut.RemoveHead();
}

void CNotifyMsgPool::Tick()
{
    DeleteTimedOut();
    // A time-out takes the NOTIFY out of the table during the walk.
    std::vector<CNotifyMsg*> all;
    all.reserve(m_notifies.GetCount());
    for (auto pos = m_notifies.GetStartPosition(); pos;)
        all.push_back(m_notifies.GetNextNode(pos)->value);
    for (CNotifyMsg* notify : all)
        notify->StepTicks();
}

void CNotifyMsgPool::Clear()
{
    // Timed-out NOTIFYs have already left the table, so they need the second pass.
    m_notifies.DeleteAll();
    DeleteTimedOut();
}
