/*
 * Gives a peer one current realtime call at a time and passes that call's results on to the peer.
 * StartCreateCall closes the previous call, builds the session JSON and sends it with the offer;
 * the outcome comes back through the OnSession callbacks. Close cuts the call off from this front,
 * then arranges its hang-up and hands it over for retirement, so a request still in flight keeps a
 * live object to report to.
 */
#include "ai/CSessionMainHtml.h"

#include "ai/CQuorHtmlThreadStorageOpenAI.h"
#include "ai/CSessionConfigJson.h"

namespace QuorOpenHtml {

CSessionMainHtml::CSessionMainHtml(CQuorSessionLibHtml* owner) : m_owner(owner)
{
    // The first front of a thread gives it its retire list.
    CQuorHtmlThreadStorageOpenAI::Attach();
}

CSessionMainHtml::~CSessionMainHtml()
{
    Close();
}

// Null parts become empty text but keep their labels: with only the message "Bad key" the result
// ends in "Msg: Bad key, Type: , Code: , Param: ".
CQuorStringW CSessionMainHtml::FormatFailure(const char* message, const char* type, const char* code,
                                             const char* param)
{
    CQuorStringW text;
    text.Format("Session Response Html: Msg: %s, Type: %s, Code: %s, Param: %s", message ? message : "",
                type ? type : "", code ? code : "", param ? param : "");
    return text;
}

bool CSessionMainHtml::StartCreateCall(const char* serviceKey, const char16_t* prompt, const char* model,
                                       const char* transcriptionModel, const char* noiseReduction, const char* voice,
                                       const QuorServerOpenAI::CTurnDetectionOpenAI& turnDetection, double speed,
                                       const CQuorFuncToolsOpenAI* tools, const char* offer)
{
    Close();
    m_current = new CSessionHtml(this);
    CSessionSettingsOpenAI s;
    s.prompt = prompt ? prompt : u"";
    s.model = model ? model : "";
    s.voice = voice ? voice : "";
    s.speed = speed;
    s.transcriptionModel = transcriptionModel ? transcriptionModel : "";
    s.noiseReduction = noiseReduction ? noiseReduction : "";
    s.turnDetection = turnDetection;
    s.tools = tools;
    CQuorStringW json;
    // The JSON is built first, so settings that cannot be written send nothing. Close then finds
    // no call id and sends no hang-up.
    if (!CCreateCall().Build(s, json) || !m_current->SendCreateCall(serviceKey, offer, json)) {
        Close();
        return false;
    }
    return true;
}

void CSessionMainHtml::Close()
{
    CSessionHtml* session = m_current;
    if (!session)
        return;
    // Cleared before anything else, so a nested Close returns at once and the session is retired
    // only once.
    m_current = nullptr;
    session->Detach();
    if (!session->IsClosing()) {
        session->SetClosing();
        // While the request is in flight there is no call id to hang up yet; the flag leaves that
        // to the session's own completion callback.
        if (session->GetState() == CSessionHtml::kCreateSent) {
            session->SetHangupAfterCompletion(true);
        } else {
            session->SendHangup();
            session->SetState(CSessionHtml::kHangupSent);
        }
    }
    if (CQuorHtmlThreadStorageOpenAI* storage = CQuorHtmlThreadStorageOpenAI::Attach())
        storage->Retire(session);
    else
        // Only a thread without a loop gets here, and no request of such a
        // thread was ever opened, so nothing can call back into it.
        delete session;
}

void CSessionMainHtml::OnSessionSent()
{
    m_owner->OnCreateCallSent();
}

void CSessionMainHtml::OnSessionAnswer(const char* answer)
{
    m_owner->OnAnswerSDP(answer);
}

void CSessionMainHtml::OnSessionFailed(const char* message, const char* type, const char* code, const char* param)
{
    // Closing first leaves the front free for the owner to start another call from inside the
    // callback. The session is already in kCreateFailed, so Close hangs up at once if the failure
    // named a call.
    Close();
    m_owner->OnCreateCallFailed(FormatFailure(message, type, code, param));
}

}  // namespace QuorOpenHtml
