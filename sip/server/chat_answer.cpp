/*
 * Builds a response by carrying headers over from the request into a local message, giving up when
 * a required value is missing or a setter refuses one. chat_build_request_answer starts from what
 * chat_build_answer made and adds the Expires and the 401 challenge. Both assign to out only as
 * their last step, so a failure halfway leaves the caller's message as it was.
 */
#include "sip/server/chat_answer.h"

#include "runtime/CQuorString.h"
#include "sip/message/sip_header_values.h"

bool chat_build_answer(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                       const CPeerAddrSIP& peer, CMsgSIP& out)
{
    CQuorString text, fromUser, display;
    CMsgSIP response;
    response.SetAddress(peer);
    if (!response.SetStatusCode(status) || !response.SetReasonPhrase(reason))
        return false;
    request.GetCallId(text);
    if (!response.SetCallId(text))
        return false;
    if (!request.GetToUri(text) || text.IsEmpty())
        return false;
    // A To that has a tag already names the dialog; the answer keeps it.
    if (!(request.HasToTag() || CQuorString::IsEmptyText(toTag) ? response.SetToUri(text)
                                                                 : response.SetTo(text, toTag)))
        return false;
    if (!request.GetFromUri(text) || text.IsEmpty() || !response.SetFrom(text))
        return false;
    request.GetFromUserDisplay(fromUser, display);
    CQuorStringList list;
    request.GetVias(list);
    if (!response.SetVias(list))
        return false;
    request.GetRecordRoutes(list);
    if (!response.SetRecordRoutes(list))
        return false;
    request.GetCSeq(text);
    if (!response.SetCSeq(text) || !response.SetContactUser(fromUser, ""))
        return false;
    out = response;
    return true;
}

bool chat_build_request_answer(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                               const char* nonce, const CPeerAddrSIP& peer, CMsgSIP& out, bool stale)
{
    CMsgSIP response;
    if (!chat_build_answer(request, status, reason, toTag, peer, response))
        return false;
    // A negative value stands for no Expires. 0 is a real value and is copied, so the test has to
    // be >= 0.
    const int expires = request.GetExpires();
    if (expires >= 0)
        response.SetExpires(expires);
    // nonce and stale are used only here; for any other status they have no effect.
    if (status == 401) {
        CQuorString challenge;
        if (!request.BuildDigestChallenge(nonce, challenge, stale) || !response.SetWwwAuthenticate(challenge))
            return false;
    }
    out = response;
    return true;
}
