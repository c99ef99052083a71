/*
 * The work of the two SIP worker threads: one checks and parses received text, the other turns a
 * prepared message into text. Each takes ownership of its job on entry and hands one result to the
 * owner's PostResult, which brings it back to the server thread. A failed parse or build is posted
 * too.
 */
#include "sip/server/CQuorSocketThreadMsgSIP.h"

#include "net/sip_fault.h"
#include "sip/message/sip_identifiers.h"
#include "sip/server/CQuorSocketSIP.h"

void CQuorSocketThreadRecvMsgSIP::OnCall(int id, void* p1, std::intptr_t)
{
    std::unique_ptr<CQuorSocketRecvJobSIP> job(static_cast<CQuorSocketRecvJobSIP*>(p1));
    if (id != kSocketJobRecvSIP || !job)
        return;
    std::unique_ptr<char[]> text = std::move(job->text);
    std::unique_ptr<CPeerAddrSIP> peer = std::move(job->peer);

    auto result = std::make_unique<CQuorSocketRunnableParam>();
    // Copied before anything can fail, since every result, good or bad, must name the source whose
    // slot it gives back.
    result->source = job->source;
    const auto length = static_cast<std::size_t>(job->length);
    int status = 0;
    const char* reason = nullptr;
    // What every element must refuse is refused before the parse, from the
    // text itself: the parser would refuse some of these requests, and
    // each still gets an answer that names its fault (RFC 3261 section 8.2).
    if (text && peer && sip_request_fault(text.get(), length, peer->IsUDP(), status, reason)) {
        CQuorString ip, tag;
        int port = 0;
        peer->GetAddrIP(ip, port);
        sip_new_tag(tag);
        sip_fault_answer(text.get(), length, status, reason, ip, port, tag, result->answer);
        result->failed = 1;
        result->peer = std::move(peer);
        m_owner.PostResult(kSocketJobRecvSIP, 0, std::move(result));
        return;
    }
    auto message = std::make_unique<CMsgSIP>();
    // The text goes along only with a parsed message; otherwise it is freed here.
    if (text && message->Parse(text.get(), length)) {
        result->message = std::move(message);
        result->text = std::move(text);
    } else {
        result->failed = 1;
    }
    result->peer = std::move(peer);
    m_owner.PostResult(kSocketJobRecvSIP, 0, std::move(result));
}

void CQuorSocketThreadBuildMsgSIP::OnCall(int id, void* p1, std::intptr_t)
{
    std::unique_ptr<CQuorSocketThreadBuildMsgParamSIP> param(static_cast<CQuorSocketThreadBuildMsgParamSIP*>(p1));
    if (id != kSocketJobBuildSIP || !param)
        return;
    // Posted even when the build failed, with value 0, so that the parameter is freed through the
    // same path.
    const bool built = param->message.BuildText(param->text) && !param->text.IsEmpty();
    m_owner.PostResult(kSocketResultBuiltSIP, built ? 1 : 0, std::move(param));
}
