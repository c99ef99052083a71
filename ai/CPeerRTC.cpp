#include "ai/CPeerRTC.h"

#include <memory>

#include "ai/CQuorFuncTools.h"
#include "ai/CSessionConfigJson.h"
#include "ai/JsonHelpers.h"

namespace QuorServerOpenAI {

namespace {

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
    JsonSetString(d.get(), nullptr, u"type", u"conversation.item.create");
    fill(d.get(), JsonGetOrAddObject(d.get(), nullptr, u"item"));
    return JsonToText(d.get(), out);
}

}  // namespace

bool CPeerRTC::BuildInput(const char16_t* text, CQuorStringW& out)
{
    return BuildItem(out, [text](CQuorJsonDocument* d, CQuorJsonValue* item) {
        JsonSetString(d, item, u"type", u"message");
        JsonSetString(d, item, u"role", u"user");
        CQuorJsonValue* part = JsonGetOrAddObject(d, JsonGetOrAddArray(d, item, u"content"), nullptr);
        JsonSetString(d, part, u"type", u"input_text");
        JsonSetString(d, part, u"text", text);
    });
}

bool CPeerRTC::BuildFunctionOutput(const char* callId, const char16_t* output, CQuorStringW& out)
{
    return BuildItem(out, [callId, output](CQuorJsonDocument* d, CQuorJsonValue* item) {
        JsonSetString(d, item, u"type", u"function_call_output");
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

bool CPeerRTC::SendThenRespond(const CQuorStringW& first)
{
    if (!SendChannelMessage(first))
        return false;
    CQuorStringW respond;
    return BuildResponseCreate(respond) && SendChannelMessage(respond);
}

bool CPeerRTC::SendChannelMessage(const CQuorStringW& text)
{
    (void)text;
    return false;
}

}  // namespace QuorServerOpenAI
