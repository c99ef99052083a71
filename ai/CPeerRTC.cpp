/*
 * Turns text, function results and session settings into JSON events for the agent's data channel,
 * and moves RTP audio between the host's pipe and the WebRTC transport. The static builders only
 * produce text; the senders pass it through one channel call, and a failed build sends nothing.
 * User input and function results go out as a conversation item followed by a request for a
 * response. Audio skips JSON: pipe data goes to the transport, and the transport's packets are
 * written to the pipe.
 */
#include "ai/CPeerRTC.h"

#include <memory>

#include "ai/CQuorFuncTools.h"
#include "ai/CQuorMainWebRTC.h"
#include "ai/CSessionConfigJson.h"
#include "ai/JsonHelpers.h"

namespace QuorServerOpenAI {

namespace {

// Lets DocumentPtr free the JSON document on every way out, a failed conversion to text included.
struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};
using DocumentPtr = std::unique_ptr<CQuorJsonDocument, DocumentFree>;

// {"type":"conversation.item.create","item":{...}} with the item's members
// written by fill.
template <class Fill>
bool BuildItem(CQuorStringW& out, Fill fill)
{
    DocumentPtr d(JsonNewDocument());
    // A null parent addresses the document's root, so "type" and "item" become siblings there.
    JsonSetString(d.get(), nullptr, u"type", u"conversation.item.create");
    fill(d.get(), JsonGetOrAddObject(d.get(), nullptr, u"item"));
    return JsonToText(d.get(), out);
}

}  // namespace

CPeerRTC::CPeerRTC(std::uint64_t sessionId)
    : CPeerOpenAI(sessionId), m_webrtc(std::make_unique<QuorOpenWebRTC::CQuorMainOpenAI>(this))
{
    m_webrtc->GetTransport().SetFingerprintSource(&m_fingerprints);
}

CPeerRTC::~CPeerRTC()
{
    // The handle goes first: its last reset must find the pipe and the
    // fingerprint source still there.
    m_webrtc.reset();
}

QuorWebRTC::CQuorMainWebRTC& CPeerRTC::GetTransport()
{
    return m_webrtc->GetTransport();
}

bool CPeerRTC::BuildInput(const char16_t* text, CQuorStringW& out)
{
    return BuildItem(out, [text](CQuorJsonDocument* d, CQuorJsonValue* item) {
        JsonSetString(d, item, u"type", u"message");
        JsonSetString(d, item, u"role", u"user");
        // The null name adds an unnamed element to the array: "hi" gives
        // "content":[{"type":"input_text","text":"hi"}].
        CQuorJsonValue* part = JsonGetOrAddObject(d, JsonGetOrAddArray(d, item, u"content"), nullptr);
        JsonSetString(d, part, u"type", u"input_text");
        JsonSetString(d, part, u"text", text);
    });
}

bool CPeerRTC::BuildFunctionOutput(const char* callId, const char16_t* output, CQuorStringW& out)
{
    return BuildItem(out, [callId, output](CQuorJsonDocument* d, CQuorJsonValue* item) {
        JsonSetString(d, item, u"type", u"function_call_output");
        // The id must be the one that came with the agent's call; it ties this output to that
        // call.
        JsonSetStringA(d, item, "call_id", callId);
        JsonSetString(d, item, u"output", output);
    });
}

bool CPeerRTC::BuildResponseCreate(CQuorStringW& out)
{
    DocumentPtr d(JsonNewDocument());
    JsonSetString(d.get(), nullptr, u"type", u"response.create");
    return JsonToText(d.get(), out);
}

bool CPeerRTC::SendSessionUpdate(const char16_t* prompt, const char* transcriptionModel, const char* noiseReduction,
                                 const CTurnDetectionOpenAI& turnDetection, double speed, CQuorFuncTools* tools)
{
    QuorOpenHtml::CSessionSettingsOpenAI s;
    s.prompt = prompt ? prompt : u"";
    s.transcriptionModel = transcriptionModel ? transcriptionModel : "";
    s.noiseReduction = noiseReduction ? noiseReduction : "";
    s.turnDetection = turnDetection;
    s.speed = speed;
    s.tools = tools;
    QuorOpenHtml::CUpdateSession update;
    CQuorStringW text;
    // No response.create follows: new settings alone do not ask the agent to speak.
    return update.Build(s, text) && SendChannelMessage(text);
}

bool CPeerRTC::SendInput(const char16_t* text)
{
    CQuorStringW message;
    return BuildInput(text, message) && SendThenRespond(message);
}

bool CPeerRTC::SendFunctionOutput(const char* callId, const char16_t* output)
{
    CQuorStringW message;
    return BuildFunctionOutput(callId, output, message) && SendThenRespond(message);
}

void CPeerRTC::OnFunctionCallUnreadable(const char* callId)
{
    // Even a call whose arguments can't be parsed gets an output under its id, so the agent can
    // carry on.
    SendFunctionOutput(callId, kUnreadableArgumentsOutput);
}

bool CPeerRTC::SendThenRespond(const CQuorStringW& first)
{
    // The item must go first, since the response is to take it into account. False does not mean
    // that nothing was sent: the item may be out and only the second message have failed.
    if (!SendChannelMessage(first))
        return false;
    CQuorStringW respond;
    return BuildResponseCreate(respond) && SendChannelMessage(respond);
}

bool CPeerRTC::SendChannelMessage(const CQuorStringW& text)
{
    return m_webrtc->SendMessage(text);
}

bool CPeerRTC::CreatePipe()
{
    return CQuorServerPipeLib::CreatePipe(m_activePipeName);
}

// The cast to unsigned matters for the version test: a first byte of 0x80 shifts to 2 and passes,
// while as a signed char it would shift to a negative number.
void CPeerRTC::OnPipeData(const char* data, int length)
{
    // Only a whole RTP header of version 2 is ours to rewrite; anything else
    // would have its SSRC bytes written past its end or into foreign data.
    if (!data || length < kRtpHeaderBytes || (static_cast<unsigned char>(data[0]) >> 6) != 2)
        return;
    // The read record's buffer is ours until this returns: the SSRC is
    // patched there, so the packet is copied only once, into SRTP's buffer.
    GetTransport().PostAudioRTP(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), length);
}

void CPeerRTC::OnAudioRTP(const unsigned char* data, int length)
{
    // A packet that cannot be delivered now is dropped, not queued; a length of exactly
    // kMaxMessage still passes.
    if (!data || length <= 0 || length > kMaxMessage || !IsPipeOpen() || !IsConnected())
        return;
    WritePipe(reinterpret_cast<const char*>(data), length);
}

// By default the call is dropped; CPeerPoolRTC overrides this to post it to the AI thread.
void CPeerRTC::PostFunctionCall(std::uint64_t, const char*, const char*, const CQuorStringListW&,
                                const CQuorStringListW&)
{
}

bool CPeerRTC::PostEvent(int, std::unique_ptr<CQuorEventOpenAI>)
{
    // The record is owned by the parameter, so it is freed here unreported.
    return false;
}

}  // namespace QuorServerOpenAI
