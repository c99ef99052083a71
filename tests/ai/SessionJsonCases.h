/*
 * Pairs the builders of the session documents and channel messages with the exact text each one
 * must give. Callers go through the list from SessionJsonCases, run a case's build into an empty
 * string and compare the result with expected. For the session documents a small setter changes a
 * fresh settings object before CCreateCall or CUpdateSession writes it; the channel messages come
 * straight from CPeerRTC. The expected texts share a few constant fragments, so a change in one
 * fragment reaches several cases at once.
 */
#pragma once
// The session documents and data-channel messages the AI half writes, each
// with the exact text expected; shared by the golden test and the read-back
// by Python's json module.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ai/CPeerRTC.h"
#include "ai/CQuorFuncTools.h"
#include "ai/CSessionConfigJson.h"
#include "tests/ai/AiTestSupport.h"

namespace aitest {

// One row of the table. The name labels a failure and is also used to look up a single case, so it
// must stay unique.
struct JsonCase {
    const char* name;
    // Returns the builder's own success flag, so a caller has to check it before it looks at the
    // text.
    std::function<bool(CQuorStringW&)> build;
    // Held as UTF-8, so the wide output has to be converted before the two are compared.
    std::string expected;
};

// Tools Q then A (both bucket 1: A is written first) and a parameter with two
// enum values.
inline void AddWeatherTools(QuorServerOpenAI::CQuorFuncTools& tools)
{
    using QuorServerOpenAI::CQuorFuncToolsNode;
    // Q is added first on purpose: the expected text has A before Q, which shows that the order
    // written is not the order of adding.
    tools.AddTool("Q", u"Ask.", new CQuorFuncToolsNode(CQuorFuncToolsNode::kFunction));
    tools.AddTool("A", u"Answer.", new CQuorFuncToolsNode(CQuorFuncToolsNode::kFunction));
    // The tool is named "q" here and "Q" below, yet both parameters must end up in tool Q.
    // Parameter names do keep their case: "city" and "City" stay two separate members.
    tools.AddParam("q", "city", "string", u"The city");
    tools.AddParam("Q", "City", "string", u"Another \"city\"");
    // Both values go to the lower-case "city" alone; in the expected text "City" has no enum
    // member at all.
    tools.AddEnumValue("Q", "city", u"a");
    tools.AddEnumValue("Q", "city", u"b");
}

// Used for input and output alike, since both directions carry the same format object.
inline const std::string kFormat = R"("format":{"type":"audio/pcm","rate":24000})";
// The turn detection written when a case leaves those settings alone; it has no eagerness member,
// because none was set.
inline const std::string kSemantic =
    R"("turn_detection":{"type":"semantic_vad","create_response":true,"interrupt_response":true})";
// A tool without parameters still gets an empty properties object and an empty required array.
// Each parameter of Q is listed as required, in the order of adding.
inline const std::string kWeatherTools =
    R"([{"type":"function","name":"A","description":"Answer.","parameters":{"type":"object","properties":{},"required":[]}},)"
    R"({"type":"function","name":"Q","description":"Ask.","parameters":{"type":"object","properties":{)"
    R"("city":{"type":"string","description":"The city","enum":["a","b"]},)"
    R"("City":{"type":"string","description":"Another \"city\""}},"required":["city","City"]}}])";

// Makes a new list on every call, but the tool sets inside two of the setters are static and live
// on between calls.
inline std::vector<JsonCase> SessionJsonCases()
{
    using QuorOpenHtml::CCreateCall;
    using QuorOpenHtml::CSessionSettingsOpenAI;
    using QuorOpenHtml::CUpdateSession;
    using QuorServerOpenAI::CPeerRTC;
    using QuorServerOpenAI::CTurnDetectionOpenAI;
    // Wraps a setter into a builder for the create document. The setter is captured by value
    // because the returned lambda outlives this call, and the settings are made anew at each run,
    // so no case can affect another.
    auto create = [](std::function<void(CSessionSettingsOpenAI&)> set) {
        return [set](CQuorStringW& out) {
            CSessionSettingsOpenAI s;
            s.prompt = u"Be brief.";
            set(s);
            return CCreateCall().Build(s, out);
        };
    };
    // The same wrapping for the update document. The fixed event id is passed in because the id
    // made without it differs from build to build and could not be part of an exact text.
    auto update = [](std::function<void(CSessionSettingsOpenAI&)> set) {
        return [set](CQuorStringW& out) {
            CSessionSettingsOpenAI s;
            s.prompt = u"Be brief.";
            set(s);
            return CUpdateSession().Build(s, out, "1a-2b-3c-4d");
        };
    };
    std::vector<JsonCase> cases;
    // Nothing but the prompt is set, so this case pins the defaults: the model, the voice "coral"
    // and a speed of 1, which must be written as 1.0. An absent tool set gives an empty array and
    // the tool choice "none".
    cases.push_back({"create_default_no_tools", create([](CSessionSettingsOpenAI&) {}),
                     R"({"type":"realtime","model":"gpt-realtime","instructions":"Be brief.","tool_choice":"none",)"
                     R"("tools":[],"audio":{"input":{)" + kFormat + "," + kSemantic + R"(},"output":{)" + kFormat +
                         R"(,"voice":"coral","speed":1.0}}})"});
    cases.push_back({"create_transcribed_acoustic", create([](CSessionSettingsOpenAI& s) {
                         s.prompt = u"Say \"hi\"\r\nthen \u00e9\\ wait.";
                         s.model = "gpt-realtime-mini";
                         s.voice = "alloy";
                         s.speed = 1.2;
                         s.transcriptionModel = "gpt-4o-transcribe";
                         s.noiseReduction = "near_field";
                         // With this kind the threshold, padding and silence members are written
                         // in place of the semantic form.
                         s.turnDetection.kind = CTurnDetectionOpenAI::kServerVAD;
                         s.turnDetection.threshold = 0.6;
                         s.turnDetection.prefixPaddingMs = 250;
                         s.turnDetection.silenceDurationMs = 700;
                     }),
                     R"({"type":"realtime","model":"gpt-realtime-mini","instructions":"Say \"hi\"\r\nthen )"
                     "\xc3\xa9"
                     R"(\\ wait.","tool_choice":"none","tools":[],"audio":{"input":{)" + kFormat +
                         R"(,"noise_reduction":{"type":"near_field"},"transcription":{"model":"gpt-4o-transcribe"},)"
                         R"("turn_detection":{"type":"server_vad","threshold":0.6,"prefix_padding_ms":250,)"
                         R"("silence_duration_ms":700,"create_response":true,"interrupt_response":true}},)"
                         R"("output":{)" + kFormat + R"(,"voice":"alloy","speed":1.2}}})"});
    cases.push_back({"create_with_tools", create([](CSessionSettingsOpenAI& s) {
                         // Static because the settings keep only a pointer, and Build reads it
                         // after this setter has returned; a local tool set would be gone by then.
                         // The emptiness check stops a second run of the case from adding the
                         // tools again.
                         static QuorServerOpenAI::CQuorFuncTools tools;
                         if (tools.IsEmpty())
                             AddWeatherTools(tools);
                         s.tools = &tools;
                         // Once set, the eagerness appears between the type and create_response.
                         s.turnDetection.eagerness = "high";
                     }),
                     R"({"type":"realtime","model":"gpt-realtime","instructions":"Be brief.","tool_choice":"auto",)"
                     R"("tools":)" + kWeatherTools + R"(,"audio":{"input":{)" + kFormat +
                         R"(,"turn_detection":{"type":"semantic_vad","eagerness":"high","create_response":true,)"
                         R"("interrupt_response":true}},"output":{)" + kFormat + R"(,"voice":"coral","speed":1.0}}})"});
    cases.push_back({"create_unknown_turn_detection", create([](CSessionSettingsOpenAI& s) {
                         // A kind the writer has no form for must not fail the document: the
                         // member stays, with an empty object as its value.
                         s.turnDetection.kind = 12;
                         s.speed = 0.25;
                     }),
                     R"({"type":"realtime","model":"gpt-realtime","instructions":"Be brief.","tool_choice":"none",)"
                     R"("tools":[],"audio":{"input":{)" + kFormat + R"(,"turn_detection":{}},"output":{)" + kFormat +
                         R"(,"voice":"coral","speed":0.25}}})"});
    cases.push_back({"update_default_no_transcription", update([](CSessionSettingsOpenAI& s) {
                         // Neither value may show up: the update is expected to name
                         // "gpt-realtime" whatever the settings say, and it has no voice member.
                         s.model = "ignored-model";
                         s.voice = "ignored-voice";
                     }),
                     R"({"type":"session.update","event_id":"1a-2b-3c-4d","session":{"type":"realtime",)"
                     R"("model":"gpt-realtime","instructions":"Be brief.","tools":[],"tool_choice":"none",)"
                     R"("audio":{"input":{)" + kFormat + R"(,"transcription":null,"noise_reduction":null,)" +
                         kSemantic + R"(},"output":{)" + kFormat + R"(,"speed":1.0}}}})"});
    // Unlike the create document, the update writes tools before tool_choice. It also puts
    // noise_reduction before transcription when both are set, but in the reverse order when both
    // are null.
    cases.push_back({"update_transcribed_with_tools", update([](CSessionSettingsOpenAI& s) {
                         static QuorServerOpenAI::CQuorFuncTools tools;
                         if (tools.IsEmpty())
                             AddWeatherTools(tools);
                         s.tools = &tools;
                         s.transcriptionModel = "whisper-1";
                         s.noiseReduction = "far_field";
                         s.speed = 1.5;
                     }),
                     R"({"type":"session.update","event_id":"1a-2b-3c-4d","session":{"type":"realtime",)"
                     R"("model":"gpt-realtime","instructions":"Be brief.","tools":)" + kWeatherTools +
                         R"(,"tool_choice":"auto","audio":{"input":{)" + kFormat +
                         R"(,"noise_reduction":{"type":"far_field"},"transcription":{"model":"whisper-1"},)" +
                         kSemantic + R"(},"output":{)" + kFormat + R"(,"speed":1.5}}}})"});
    // The line feed at the end of the input must come out escaped, which keeps the message on one
    // line.
    cases.push_back({"input_message", [](CQuorStringW& out) { return CPeerRTC::BuildInput(u"What's \"up\"?\n", out); },
                     R"({"type":"conversation.item.create","item":{"type":"message","role":"user",)"
                     R"("content":[{"type":"input_text","text":"What's \"up\"?\n"}]}})"});
    cases.push_back({"function_output",
                     [](CQuorStringW& out) {
                         // The output is itself JSON but travels as a string, so its quotes are
                         // escaped and it is not nested as an object.
                         return CPeerRTC::BuildFunctionOutput("call_9", u"{\"temp\":21}", out);
                     },
                     R"({"type":"conversation.item.create","item":{"type":"function_call_output",)"
                     R"("call_id":"call_9","output":"{\"temp\":21}"}})"});
    cases.push_back({"response_create", [](CQuorStringW& out) { return CPeerRTC::BuildResponseCreate(out); },
                     R"({"type":"response.create"})"});
    return cases;
}

}  // namespace aitest
