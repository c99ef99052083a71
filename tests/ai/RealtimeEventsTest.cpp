// Data-channel texts of the service, each fed to the realtime layer, with the
// one report it must give the peer.
#include "ai/CQuorMainOpenAI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ai/AiTestSupport.h"

namespace {

using QuorOpenWebRTC::CQuorMainOpenAI;

// Writes each report as one line.
class Peer : public QuorOpenWebRTC::CQuorLibOpenWebRTC {
public:
    // Reports stay in arrival order. The tests compare the whole vector, so an extra, missing or
    // swapped report fails a case just as a wrong text does.
    std::vector<std::string> lines;
    // The bytes are ignored; the length alone shows that the packet came through.
    void OnAudioRTP(const unsigned char*, int length) override { Add("audio " + std::to_string(length)); }
    void OnFunctionCall(const char* name, const char* callId, const CQuorStringListW& names,
                        const CQuorStringListW& values) override
    {
        // The name and call id go straight into a std::string, so both must be non-null.
        std::string s = std::string("function ") + name + " " + callId;
        // Names and values come as two parallel lists. This iterator steps once per name, so
        // values must hold at least as many entries as names; a shorter list would be read past
        // its end. Members that are null, arrays or objects appear in neither list, which keeps
        // the positions paired.
        auto v = values.begin();
        for (const CQuorStringW& n : names) {
            s += " " + aitest::Utf8(n) + "=" + aitest::Utf8(*v);
            ++v;
        }
        Add(s);
    }
    // Carries the call id and no arguments. It lets the host answer a call whose arguments could
    // not be read, so that the agent is not left waiting.
    void OnFunctionCallUnreadable(const char* callId) override { Add(std::string("unreadable ") + callId); }
    void OnSessionCreated() override { Add("created"); }
    void OnSessionUpdated() override { Add("updated"); }
    void OnSpeechStarted() override { Add("speech-started"); }
    void OnSpeechStopped() override { Add("speech-stopped"); }
    void OnOutputTranscript(const char16_t* t) override { Add("output " + aitest::Utf8(t)); }
    void OnInputTranscript(const char16_t* t) override { Add("input " + aitest::Utf8(t)); }
    // A count that is absent, fractional, a string or too large for int arrives as -1. An event
    // with total_tokens 42 and nothing else gives "usage 42/-1/-1"; 4294967296 is 2^32, does not
    // fit and gives -1 too.
    void OnResponseUsage(int total, int in, int out) override
    {
        Add("usage " + std::to_string(total) + "/" + std::to_string(in) + "/" + std::to_string(out));
    }
    void OnOutputAudioStarted() override { Add("audio-started"); }
    void OnOutputAudioStopped() override { Add("audio-stopped"); }
    void OnStatus(int id, const char* text) override { Add("status " + std::to_string(id) + " " + text); }
    void OnError(const char16_t* text) override { Add("error " + aitest::Utf8(text)); }

private:
    void Add(const std::string& s) { lines.push_back(s); }
};

// Builds the line expected from OnError. The code is the first argument but stands after the
// message in the text, and Type is left empty. For a failed response the error's own type lands in
// Msg and its message in Param: type T, code C, message M is written Err("C", "T", "M") and reads
// "Msg: T, Type: , Code: C, Param: M".
std::string Err(const std::string& code, const std::string& message, const std::string& param)
{
    return "error Event WebRTC: Msg: " + message + ", Type: , Code: " + code + ", Param: " + param;
}

// Expected line for a text that the layer itself could not use. The code is fixed and Param
// repeats the received text unchanged, so a case passes its input a second time here.
std::string Wrtc(const std::string& message, const std::string& text)
{
    return Err("QuorVoIP_WebRTC", message, text);
}

// One received text and the complete list of reports it must cause. An empty list means that the
// text must be ignored silently, as for an unknown type.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

// Returns the table by value. Rows with a regular shape are written out first; those whose
// expected report repeats a long input are appended afterwards, so that the input is written once.
std::vector<Case> Cases()
{
    // An unfinished JSON object that ends after the comma behind the name. Each function case adds
    // its last member and the closing brace; used alone it would not parse.
    const std::string fc = R"({"type":"response.function_call_arguments.done","call_id":"call_1","name":"get_weather",)";
    // Types match in any letter case, and an array root stands for its first element. In
    // response.done a "failed" status is examined before usage: rows A, B and C lack response,
    // status_details and error in turn, and D has no failure and no usable usage object. Number
    // arguments are written anew from the parsed value: -2.50 becomes -2.5 and 1E3 becomes 1000.0,
    // while 12345678901234567890 keeps its digits though it exceeds a signed 64-bit integer.
    std::vector<Case> c = {
        // --- types
        {"session_created", R"({"type":"session.created","session":{}})", {"created"}},
        {"capital_letters", R"({"type":"SESSION.CREATED"})", {"created"}},
        {"session_updated", R"({"type":"Session.Updated"})", {"updated"}},
        {"speech_and_audio_markers",
         R"([{"type":"input_audio_buffer.speech_started"}])", {"speech-started"}},
        {"speech_stopped", R"({"type":"input_audio_buffer.speech_stopped"})", {"speech-stopped"}},
        {"output_audio_started", R"({"type":"output_audio_buffer.started"})", {"audio-started"}},
        {"output_audio_stopped", R"({"type":"output_audio_buffer.stopped"})", {"audio-stopped"}},
        {"unknown_type_ignored", R"({"type":"rate_limits.updated","rate_limits":[]})", {}},
        {"null_type_is_empty_and_ignored", R"({"type":null})", {}},
        // --- transcripts
        {"output_transcript", R"({"type":"response.output_audio_transcript.done","transcript":"Hello \u00e9"})",
         {"output Hello \xc3\xa9"}},
        {"input_transcript",
         R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"Hi"})", {"input Hi"}},
        {"transcript_absent_is_empty", R"({"type":"response.output_audio_transcript.done"})", {"output "}},
        {"transcript_null_is_empty",
         R"({"type":"conversation.item.input_audio_transcription.completed","transcript":null})", {"input "}},
        {"transcript_number_is_empty", R"({"type":"response.output_audio_transcript.done","transcript":5})",
         {"output "}},
        {"array_root_first_element",
         R"([{"type":"response.output_audio_transcript.done","transcript":"one"},{"type":"session.created"}])",
         {"output one"}},
        // --- not JSON, no type
        {"empty_text", "", {Wrtc("Unable to Parse WebRTC payload", "")}},
        {"not_json", "hello", {Wrtc("Unable to Parse WebRTC payload", "hello")}},
        {"cut_json", R"({"type":"session.cre)", {Wrtc("Unable to Parse WebRTC payload", R"({"type":"session.cre)")}},
        {"no_type", R"({"event":"x"})", {Wrtc("'type' field missing in WebRTC payload", R"({"event":"x"})")}},
        {"number_type", R"({"type":7})", {Wrtc("'type' field missing in WebRTC payload", R"({"type":7})")}},
        {"root_string", R"("session.created")",
         {Wrtc("'type' field missing in WebRTC payload", R"("session.created")")}},
        {"empty_array", "[]", {Wrtc("'type' field missing in WebRTC payload", "[]")}},
        {"array_of_string", R"(["x",{"type":"session.created"}])",
         {Wrtc("'type' field missing in WebRTC payload", R"(["x",{"type":"session.created"}])")}},
        // --- response.done
        {"usage_total_only",
         R"({"type":"response.done","response":{"status":"completed","usage":{"total_tokens":42}}})",
         {"usage 42/-1/-1"}},
        {"usage_all", R"({"type":"response.done","response":{"usage":{"total_tokens":9,"input_tokens":4,"output_tokens":5}}})",
         {"usage 9/4/5"}},
        {"usage_counts_not_int32",
         R"({"type":"response.done","response":{"usage":{"total_tokens":4294967296,"input_tokens":1.5,"output_tokens":"3"}}})",
         {"usage -1/-1/-1"}},
        {"failed_with_error",
         R"({"type":"response.done","response":{"status":"failed","status_details":{"type":"failed","error":{"type":"T","code":"C","message":"M"}}}})",
         {Err("C", "T", "M")}},
        {"failed_capitals_error_members_absent",
         R"({"type":"response.done","response":{"status":"FAILED","status_details":{"error":{"code":null}}}})",
         {Err("", "", "")}},
        {"A_no_response", R"({"type":"response.done"})",
         {Err("response", "incomplete", "Missing \"response\" in JSON response.")}},
        {"A_null_response", R"({"type":"response.done","response":null})",
         {Err("response", "incomplete", "Missing \"response\" in JSON response.")}},
        {"A_response_not_object", R"({"type":"response.done","response":[1]})",
         {Err("response", "incomplete", "Missing \"response\" in JSON response.")}},
        {"B_no_status_details", R"({"type":"response.done","response":{"status":"failed"}})",
         {Err("status_details", "failed", "Missing \"status_details\" in JSON response.")}},
        {"B_status_details_string", R"({"type":"response.done","response":{"status":"failed","status_details":"x"}})",
         {Err("status_details", "failed", "Missing \"status_details\" in JSON response.")}},
        {"C_no_error", R"({"type":"response.done","response":{"status":"failed","status_details":{"type":"turn_detected"}}})",
         {Err("error", "turn_detected", "Missing \"error\" in JSON response.")}},
        {"C_error_null_details_type_number",
         R"({"type":"response.done","response":{"status":"failed","status_details":{"type":3,"error":null}}})",
         {Err("error", "", "Missing \"error\" in JSON response.")}},
        {"C_error_not_object",
         R"({"type":"response.done","response":{"status":"failed","status_details":{"type":"x","error":"boom"}}})",
         {Err("error", "x", "Missing \"error\" in JSON response.")}},
        {"D_cancelled_without_usage", R"({"type":"response.done","response":{"status":"cancelled"}})",
         {Wrtc("Unable to Parse \"response.done\" payload", R"({"type":"response.done","response":{"status":"cancelled"}})")}},
        {"D_usage_not_object", R"({"type":"response.done","response":{"usage":7}})",
         {Wrtc("Unable to Parse \"response.done\" payload", R"({"type":"response.done","response":{"usage":7}})")}},
        {"status_number_is_no_failure", R"({"type":"response.done","response":{"status":1,"usage":{}}})",
         {"usage -1/-1/-1"}},
        // --- error
        {"error_event",
         R"({"type":"error","error":{"type":"invalid_request_error","code":"bad","message":"Nope","param":"session"}})",
         {Err("bad", "Nope", "session")}},
        {"error_members_null", R"({"type":"error","error":{"code":null,"message":null}})", {Err("", "", "")}},
        {"error_missing", R"({"type":"error"})", {Wrtc("Unable to Parse Error payload", R"({"type":"error"})")}},
        {"error_null", R"({"type":"error","error":null})",
         {Wrtc("Unable to Parse Error payload", R"({"type":"error","error":null})")}},
        {"error_string", R"({"type":"error","error":"x"})",
         {Wrtc("Unable to Parse Error payload", R"({"type":"error","error":"x"})")}},
        // --- function calls: scalars reach the host as their JSON text
        {"function_members_in_order", fc + R"("arguments":"{\"a\":\"1\",\"b\":2,\"c\":\"x y\"}"})",
         {"function get_weather call_1 a=1 b=2 c=x y"}},
        {"function_numbers_and_booleans_as_text",
         fc + R"("arguments":"{\"days\":3,\"t\":-2.50,\"big\":12345678901234567890,\"e\":1E3,\"on\":true,\"off\":false}"})",
         {"function get_weather call_1 days=3 t=-2.5 big=12345678901234567890 e=1000.0 on=true off=false"}},
        {"function_null_and_nested_members_left_out",
         fc + R"("arguments":"{\"n\":null,\"m\":[\"s\"],\"o\":{\"x\":1},\"k\":\"v\"}"})",
         {"function get_weather call_1 k=v"}},
        // A tool without parameters is called with an empty object.
        {"function_empty_object", fc + R"("arguments":"{}"})", {"function get_weather call_1"}},
        {"function_unicode_member", fc + R"("arguments":"{\"city\":\"Z\\u00fcrich\"}"})",
         {"function get_weather call_1 city=Z\xc3\xbcrich"}},
    };
    // Arguments that cannot be read: the error report, and the agent still
    // gets an answer to its call.
    const char* bad[][2] = {
        {"function_arguments_not_json", R"("arguments":"city=Paris"})"},
        {"function_arguments_array", R"("arguments":"[\"x\"]"})"},
        {"function_arguments_object_not_string", R"("arguments":{"city":"Paris"}})"},
        {"function_arguments_absent", R"("x":1})"},
    };
    // Each pair is a case name and the rest of the event after the shared prefix. Two reports are
    // due, in this order: the error with the full event text, then the notice for call_1.
    for (auto& b : bad)
        c.push_back({b[0], fc + b[1], {Wrtc("Unable to Parse FunctionCall payload", fc + b[1]), "unreadable call_1"}});
    // The arguments are readable here, but the call id is empty. With no id there is no call to
    // answer, so the error stands alone without an "unreadable" line.
    const std::string noId =
        R"({"type":"response.function_call_arguments.done","call_id":"","name":"f","arguments":"{\"a\":\"b\"}"})";
    // The name is a number while the id is present. The call cannot be made, yet it can still be
    // answered, so "unreadable c" follows the error.
    const std::string noName =
        R"({"type":"response.function_call_arguments.done","call_id":"c","name":7,"arguments":"{\"a\":\"b\"}"})";
    c.push_back({"function_empty_call_id", noId, {Wrtc("Unable to Parse FunctionCall payload", noId)}});
    c.push_back({"function_name_not_string", noName,
                 {Wrtc("Unable to Parse FunctionCall payload", noName), "unreadable c"}});
    return c;
}

// Runs each row through a new layer, so that no state carries over from one text to the next.
TEST(RealtimeEvents, EachTextGivesItsReport)
{
    for (const Case& c : Cases()) {
        // Adds the row's name to a failure message; without it, a mismatch inside the loop would
        // not tell which text caused it.
        SCOPED_TRACE(c.name);
        // Declared before the layer, which is given its address. Locals are destroyed in reverse
        // order, so the peer outlives the layer.
        Peer peer;
        CQuorMainOpenAI layer(&peer);
        layer.OnDataChannelMessage(CQuorStringW(c.text.c_str()));
        // Checked straight after the call with no waiting, so the layer must deliver its reports
        // before OnDataChannelMessage returns.
        EXPECT_EQ(peer.lines, c.expected);
    }
}

// Covers the callbacks that do not come from a data-channel text. Audio and status pass through
// with their values unchanged, while an event error is first formatted into the same error text
// that the other cases use.
TEST(RealtimeEvents, AudioAndStatusAreRelayed)
{
    Peer peer;
    CQuorMainOpenAI layer(&peer);
    // The elements after the first are set to zero. sizeof gives 12, which the peer shows as
    // "audio 12".
    const unsigned char rtp[12] = {0x80};
    layer.OnAudioRTP(rtp, sizeof rtp);
    layer.OnStatus(107, "WebRTC: ICE connected");
    // The arguments are code, message and parameter, in that order; the resulting text puts the
    // message first.
    layer.OnEventError("QuorVoIP_WebRTC", "Accept Answer Failed SDP", "v=0");
    EXPECT_EQ(peer.lines, (std::vector<std::string>{
                              "audio 12", "status 107 WebRTC: ICE connected",
                              "error Event WebRTC: Msg: Accept Answer Failed SDP, Type: , Code: QuorVoIP_WebRTC, Param: v=0"}));
}

// Guards the parser against input whose nesting would exhaust the stack if each level took another
// recursive call.
TEST(RealtimeEvents, DeepNestingIsNoCrash)
{
    Peer peer;
    CQuorMainOpenAI layer(&peer);
    // The fill constructor makes 200000 opening brackets. None is closed, so the text is also
    // invalid JSON and has to end in the parse error.
    std::string deep(200000, '[');
    layer.OnDataChannelMessage(CQuorStringW(deep.c_str()));
    // An ASSERT, because the next line reads element 0 and must not run on an empty vector.
    ASSERT_EQ(peer.lines.size(), 1u);
    // rfind with position 0 can match at the very start or not at all, which makes it a prefix
    // test. The tail is left unchecked, as Param follows there.
    EXPECT_EQ(peer.lines[0].rfind("error Event WebRTC: Msg: Unable to Parse WebRTC payload", 0), 0u);
}

}  // namespace
