/*
 * Builds the JSON text of a realtime session's settings, either as the bare session object sent
 * when a call is created or as a session.update event wrapped around one. Build makes the document
 * an object, writes the members in their output order and hands the tool visitor to the registry,
 * whose walk calls back OnTool, OnParam and OnEnumValue. Those callbacks share cursor pointers
 * into the document, so a parameter goes to the tool announced before it and an enum value to the
 * latest parameter. Finish then turns the document into text, and its result is Build's result.
 */
#include "ai/CSessionConfigJson.h"

#include "runtime/CQuorString.h"
#include "runtime/CQuorSysUtil.h"

namespace QuorOpenHtml {

using QuorServerOpenAI::CTurnDetectionOpenAI;

namespace {

const char* OrDefault(const char* text, const char* fallback)
{
    return CQuorString::IsEmptyText(text) ? fallback : text;
}

bool HasTools(const CQuorFuncToolsOpenAI* tools)
{
    // A null registry and an empty one count the same: both lead to a tool_choice of "none".
    return tools && !tools->IsEmpty();
}

}  // namespace

CSessionToolsJson::CSessionToolsJson() : m_document(JsonNewDocument()) {}

CSessionToolsJson::~CSessionToolsJson() = default;

void CSessionToolsJson::OnTool(bool, const char* name, const char16_t* description)
{
    CQuorJsonDocument* d = m_document.get();
    // The null name appends an unnamed element to the array, as it does for the required list and
    // the enum values below.
    CQuorJsonValue* tool = JsonGetOrAddObject(d, m_tools, nullptr);
    JsonSetString(d, tool, u"type", u"function");
    JsonSetStringA(d, tool, "name", name);
    JsonSetString(d, tool, u"description", description);
    CQuorJsonValue* parameters = JsonGetOrAddObject(d, tool, u"parameters");
    JsonSetString(d, parameters, u"type", u"object");
    JsonGetOrAddObject(d, parameters, u"properties");
    m_required = JsonGetOrAddArray(d, parameters, u"required");
    // Looked up again once its sibling exists: adding a member may move the
    // members that came before it.
    m_properties = JsonGetOrAddObject(d, parameters, u"properties");
    m_property = nullptr;
    m_enum = nullptr;
}

// Relies on OnTool having set m_properties and m_required for the current tool. A parameter "city"
// of type "string" adds a "city" object to properties and the text "city" to required.
void CSessionToolsJson::OnParam(bool, const char* name, const char* type, const char16_t* description)
{
    CQuorJsonDocument* d = m_document.get();
    const CQuorStringW wideName(name);
    m_property = JsonGetOrAddObject(d, m_properties, wideName);
    JsonSetStringA(d, m_property, "type", type);
    JsonSetString(d, m_property, u"description", description);
    JsonSetString(d, m_required, nullptr, wideName);
    // Makes the next enum value start an array in this property instead of extending the previous
    // parameter's.
    m_enum = nullptr;
}

void CSessionToolsJson::OnEnumValue(bool first, const char16_t* value)
{
    CQuorJsonDocument* d = m_document.get();
    // The array comes into being with its first value, so a parameter without values gets no
    // "enum" member.
    if (first || !m_enum)
        m_enum = JsonGetOrAddArray(d, m_property, u"enum");
    JsonSetString(d, m_enum, nullptr, value);
}

void CSessionToolsJson::WriteTools(CQuorJsonValue* target, const CQuorFuncToolsOpenAI* tools)
{
    m_tools = JsonGetOrAddArray(m_document.get(), target, u"tools");
    if (tools)
        tools->WalkAll(*this);
    // These cursors point into the tools just written, and later additions to the document may
    // move what they point at, so they are dropped here.
    m_properties = m_required = m_property = m_enum = nullptr;
}

// Input and output both take their format from here, which keeps the two directions at the same
// rate of 24000.
void CSessionToolsJson::WriteFormat(CQuorJsonValue* target)
{
    CQuorJsonDocument* d = m_document.get();
    CQuorJsonValue* format = JsonGetOrAddObject(d, target, u"format");
    JsonSetString(d, format, u"type", u"audio/pcm");
    JsonSetInt(d, format, u"rate", 24000);
}

// Writes only the fields that belong to the chosen kind: threshold, padding and silence for server
// VAD, eagerness for semantic VAD. Any other kind returns before a type or the two response flags
// are set.
void CSessionToolsJson::WriteTurnDetection(CQuorJsonValue* input, const CTurnDetectionOpenAI& td)
{
    CQuorJsonDocument* d = m_document.get();
    CQuorJsonValue* t = JsonGetOrAddObject(d, input, u"turn_detection");
    if (td.kind == CTurnDetectionOpenAI::kServerVAD) {
        JsonSetString(d, t, u"type", u"server_vad");
        JsonSetDouble(d, t, u"threshold", td.threshold);
        JsonSetInt(d, t, u"prefix_padding_ms", td.prefixPaddingMs);
        JsonSetInt(d, t, u"silence_duration_ms", td.silenceDurationMs);
    } else if (td.kind == CTurnDetectionOpenAI::kSemanticVAD) {
        JsonSetString(d, t, u"type", u"semantic_vad");
        // An empty eagerness is left out rather than sent as an empty string.
        if (!td.eagerness.IsEmpty())
            JsonSetStringA(d, t, "eagerness", td.eagerness);
    } else {
        return;
    }
    JsonSetTrue(d, t, u"create_response");
    JsonSetTrue(d, t, u"interrupt_response");
}

bool CSessionToolsJson::Finish(CQuorStringW& out)
{
    return JsonToText(m_document.get(), out);
}

bool CCreateCall::Build(const CSessionSettingsOpenAI& s, CQuorStringW& out)
{
    CQuorJsonDocument* d = m_document.get();
    // The document has to be an object before members can be set; a null parent in the calls below
    // stands for this root.
    d->SetObject();
    JsonSetString(d, nullptr, u"type", u"realtime");
    JsonSetStringA(d, nullptr, "model", OrDefault(s.model, "gpt-realtime"));
    JsonSetString(d, nullptr, u"instructions", s.prompt);
    // Added first and set afterwards, so the member keeps this place.
    JsonSetString(d, nullptr, u"tool_choice", u"auto");
    JsonSetString(d, nullptr, u"tool_choice", HasTools(s.tools) ? u"auto" : u"none");
    WriteTools(nullptr, s.tools);

    CQuorJsonValue* audio = JsonGetOrAddObject(d, nullptr, u"audio");
    CQuorJsonValue* input = JsonGetOrAddObject(d, audio, u"input");
    WriteFormat(input);
    // Noise reduction depends on the transcription model: without a model neither member is
    // written, even if s.noiseReduction is set.
    if (!CQuorString::IsEmptyText(s.transcriptionModel)) {
        JsonSetStringA(d, JsonGetOrAddObject(d, input, u"noise_reduction"), "type", s.noiseReduction);
        JsonSetStringA(d, JsonGetOrAddObject(d, input, u"transcription"), "model", s.transcriptionModel);
    }
    WriteTurnDetection(input, s.turnDetection);
    // Added only when input is finished, because a new member of audio may move input and leave
    // that pointer stale.
    CQuorJsonValue* output = JsonGetOrAddObject(d, audio, u"output");
    WriteFormat(output);
    JsonSetStringA(d, output, "voice", OrDefault(s.voice, "coral"));
    JsonSetDouble(d, output, u"speed", s.speed);
    return Finish(out);
}

bool CUpdateSession::Build(const CSessionSettingsOpenAI& s, CQuorStringW& out, const char* eventId)
{
    CQuorJsonDocument* d = m_document.get();
    d->SetObject();
    JsonSetString(d, nullptr, u"type", u"session.update");
    CQuorString id;
    // Only null asks for a generated id; an empty string is taken as given. Random values of 26,
    // 43, 60 and 77 give "1a-2b-3c-4d", since %x does not pad.
    if (eventId) {
        id = eventId;
    } else {
        id.Format("%x-%x-%x-%x", static_cast<unsigned>(CQuorSysUtil::Random()),
                  static_cast<unsigned>(CQuorSysUtil::Random()), static_cast<unsigned>(CQuorSysUtil::Random()),
                  static_cast<unsigned>(CQuorSysUtil::Random()));
    }
    JsonSetStringA(d, nullptr, "event_id", id);

    // The last member added to the root, so this pointer stays good while the session is filled
    // in.
    CQuorJsonValue* session = JsonGetOrAddObject(d, nullptr, u"session");
    JsonSetString(d, session, u"type", u"realtime");
    // Always this model: the one given when the call was accepted is not repeated.
    JsonSetString(d, session, u"model", u"gpt-realtime");
    JsonSetString(d, session, u"instructions", s.prompt);
    WriteTools(session, s.tools);
    JsonSetString(d, session, u"tool_choice", HasTools(s.tools) ? u"auto" : u"none");

    CQuorJsonValue* audio = JsonGetOrAddObject(d, session, u"audio");
    CQuorJsonValue* input = JsonGetOrAddObject(d, audio, u"input");
    WriteFormat(input);
    if (CQuorString::IsEmptyText(s.transcriptionModel)) {
        // Null switches a transcription set earlier off again.
        JsonSetNull(d, input, u"transcription");
        JsonSetNull(d, input, u"noise_reduction");
    } else {
        JsonSetStringA(d, JsonGetOrAddObject(d, input, u"noise_reduction"), "type", s.noiseReduction);
        JsonSetStringA(d, JsonGetOrAddObject(d, input, u"transcription"), "model", s.transcriptionModel);
    }
    WriteTurnDetection(input, s.turnDetection);
    // As in the create call, output follows once input is complete. No voice is written here, so
    // s.voice has no effect on an update.
    CQuorJsonValue* output = JsonGetOrAddObject(d, audio, u"output");
    WriteFormat(output);
    JsonSetDouble(d, output, u"speed", s.speed);
    return Finish(out);
}

}  // namespace QuorOpenHtml
