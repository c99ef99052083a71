#include "sip/server/CQuorSocketThreadMsgSIP.h"

#include "sip/server/CQuorSocketSIP.h"

void CQuorSocketThreadRecvMsgSIP::OnCall(int id, void* p1, std::intptr_t p2)
{
    std::unique_ptr<char[]> text(static_cast<char*>(p1));
    std::unique_ptr<CPeerAddrSIP> peer(reinterpret_cast<CPeerAddrSIP*>(p2));
    if (id != kSocketJobRecvSIP)
        return;
    m_owner.OnRecvJobTaken();

    auto result = std::make_unique<CQuorSocketRunnableParam>();
    auto message = std::make_unique<CMsgSIP>();
    if (message->Parse(text.get())) {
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
    const bool built = param->message.BuildText(param->text) && !param->text.IsEmpty();
    m_owner.PostResult(kSocketResultBuiltSIP, built ? 1 : 0, std::move(param));
}
