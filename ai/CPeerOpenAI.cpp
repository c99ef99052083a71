/*
 * Turns the reports of the realtime layer into event records for the engine. Each handler takes a
 * fresh record stamped with the session id, fills in the fields its event needs and gives the
 * record away through PostEvent. Function calls take a separate path, PostFunctionCall, and carry
 * the session id as an argument.
 */
#include "ai/CPeerOpenAI.h"

namespace QuorServerOpenAI {

void CPeerOpenAI::OnFunctionCall(const char* name, const char* callId, const CQuorStringListW& names,
                                 const CQuorStringListW& values)
{
    PostFunctionCall(m_sessionId, name, callId, names, values);
}

void CPeerOpenAI::OnRinging()
{
    PostEvent(CQuorEventOpenAI::kSendRinging, NewRecord());
}

void CPeerOpenAI::OnCallFailed(const char16_t* reason)
{
    auto r = NewRecord();
    r->text = reason;
    PostEvent(CQuorEventOpenAI::kSendFailed, std::move(r));
}

void CPeerOpenAI::OnSessionCreated()
{
    // The hub answers the SIP call whether or not the pipe came up: the SIP
    // side's own connect is what tells.
    CreatePipe();
    // Posted only after CreatePipe has returned, so the attempt to open the pipe is over before
    // the accept event goes out.
    PostEvent(CQuorEventOpenAI::kAcceptCall, NewRecord());
}

void CPeerOpenAI::OnSessionUpdated()
{
    PostEvent(CQuorEventOpenAI::kSessionUpdated, NewRecord());
}

void CPeerOpenAI::OnOutputTranscript(const char16_t* text)
{
    auto r = NewRecord();
    r->transcript = text;
    PostEvent(CQuorEventOpenAI::kOutputTranscript, std::move(r));
}

void CPeerOpenAI::OnInputTranscript(const char16_t* text)
{
    auto r = NewRecord();
    r->transcript = text;
    // Uses the same field as the output transcript; only the event code tells the two directions
    // apart.
    PostEvent(CQuorEventOpenAI::kInputTranscript, std::move(r));
}

void CPeerOpenAI::OnResponseUsage(int total, int input, int output)
{
    auto r = NewRecord();
    r->totalTokens = total;
    r->inputTokens = input;
    r->outputTokens = output;
    PostEvent(CQuorEventOpenAI::kUsage, std::move(r));
}

void CPeerOpenAI::OnStatus(int statusId, const char* text)
{
    auto r = NewRecord();
    r->statusId = statusId;
    r->statusText = text;
    PostEvent(CQuorEventOpenAI::kStatus, std::move(r));
}

void CPeerOpenAI::OnError(const char16_t* text)
{
    auto r = NewRecord();
    r->text = text;
    PostEvent(CQuorEventOpenAI::kError, std::move(r));
}

}  // namespace QuorServerOpenAI
