/*
 * Turns INFO requests into digit notifications. OnInfo first drops repeats through the hash of
 * seen keys, then has ReadSignal take the digit code from the body; Sweep ages that same hash.
 */
#include "sip/server/CDetectDigitINFO.h"

#include "sip/message/CMsgSIP.h"
#include "sip/message/sip_util.h"

bool CDetectDigitINFO::ReadSignal(const char* body, int& code)
{
    CQuorString text(body);
    text.MakeLower();
    text.Remove(' ');
    const int at = text.Find("signal=");
    if (at < 0)
        return false;
    // 7 is the length of "signal=". A body of "signal=5" and a line end gives at 0, start 7, end 8
    // and the value "5".
    const int start = at + 7;
    // A value with no line end after it may be cut short by the sender; it
    // is not taken.
    const int end = text.Find("\r\n", start);
    if (end < 0)
        return false;
    const CQuorString value = text.Mid(start, end - start);
    return sip_dtmf_digit_code(value.GetBuffer(), code);
}

void CDetectDigitINFO::OnInfo(const CMsgSIP& info, std::uint32_t callId)
{
    CQuorString cseq;
    if (!info.GetCSeq(cseq) || cseq.IsEmpty())
        return;
    CQuorString callIdText;
    info.GetCallId(callIdText);
    CQuorString key;
    key.Format("%s%s", callIdText.GetBuffer(), cseq.GetBuffer());
    // The key is stored before the body is read, so a request without a usable digit counts as
    // seen too. The value 0 means that no sweep has marked it yet.
    if (!m_seen.SetAtNew(key.GetBuffer(), 0))
        return;

    CQuorString body;
    if (!info.GetBody(body) || body.IsEmpty())
        return;
    int code = 0;
    if (ReadSignal(body.GetBuffer(), code))
        OnDetectedDigitDTMF(callId, code, kTypeInfo);
}

void CDetectDigitINFO::Sweep()
{
    for (auto pos = m_seen.GetStartPosition(); pos;) {
        auto* node = m_seen.GetNextNode(pos);
        if (node->value)
            m_seen.RemoveKey(node->key.GetBuffer());
        else
            node->value = 1;
    }
}
