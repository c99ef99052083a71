/*
 * Turns the service's data-channel events into calls on the peer, while audio packets and
 * transport status pass straight through. A message is parsed, its event object found, and the
 * event's type picks the callback; types that match no branch are dropped without a report. A
 * parse failure or a missing required part goes through OnEventError, which formats one line of
 * text for the peer's OnError. The member helpers take a null or wrongly typed value and answer
 * null, empty text or -1, so lookups can be chained without a check between them.
 */
#include "ai/CQuorMainOpenAI.h"

#include <memory>

#include "ai/JsonHelpers.h"

namespace QuorOpenWebRTC {

namespace {

struct DocumentFree {
    void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
};
using DocumentPtr = std::unique_ptr<CQuorJsonDocument, DocumentFree>;

const CQuorJsonValue* Member(const CQuorJsonValue* object, const char16_t* name)
{
    // Accepting null here lets a caller pass on the result of an earlier lookup unchecked.
    if (!object || !object->IsObject())
        return nullptr;
    auto m = object->FindMember(name);
    if (m - object->MemberBegin() == static_cast<std::ptrdiff_t>(object->MemberCount()))
        return nullptr;
    return &m->value;
}

// A member that must be an object; anything else counts as absent.
const CQuorJsonValue* ObjectMember(const CQuorJsonValue* object, const char16_t* name)
{
    const CQuorJsonValue* v = Member(object, name);
    return v && v->IsObject() ? v : nullptr;
}

CQuorStringW WideMember(const CQuorJsonValue* object, const char16_t* name)
{
    CQuorStringW out;
    const CQuorJsonValue* v = Member(object, name);
    if (v && v->IsString())
        out.SetString(v->GetString(), static_cast<int>(v->GetStringLength()));
    return out;
}

CQuorString TextMember(const CQuorJsonValue* object, const char16_t* name)
{
    return CQuorString(WideMember(object, name));
}

int TokenCount(const CQuorJsonValue* usage, const char16_t* name)
{
    const CQuorJsonValue* v = Member(usage, name);
    // A count given as a string or a fraction is reported as -1, just like an absent one.
    return v && v->IsInt() ? v->GetInt() : -1;
}

// Every tool parameter is declared a string, yet the agent may write a
// number or a boolean bare: such scalars reach the host as their JSON text.
// Nulls, objects and arrays have no text a string parameter could take and
// are left out.
void ReadArguments(const CQuorJsonValue& args, CQuorStringListW& names, CQuorStringListW& values)
{
    // The arguments {"city":"Oslo","days":3,"note":null} give the names city, days and the values
    // Oslo, 3. A pair is skipped before either list is touched, so the same position in both lists
    // stays one argument.
    for (auto m = args.MemberBegin(); m != args.MemberEnd(); ++m) {
        CQuorStringW v;
        if (m->value.IsString())
            v.SetString(m->value.GetString(), static_cast<int>(m->value.GetStringLength()));
        else if (!(m->value.IsNumber() || m->value.IsBool()) || !JsonValueToText(m->value, v))
            continue;
        CQuorStringW n;
        n.SetString(m->name.GetString(), static_cast<int>(m->name.GetStringLength()));
        names.AddTail(std::move(n));
        values.AddTail(std::move(v));
    }
}

bool IsType(const CQuorStringW& type, const char16_t* name)
{
    return CQuorStringW::TextEqualsNoCase(type, name);
}

}  // namespace

CQuorMainOpenAI::CQuorMainOpenAI(CQuorLibOpenWebRTC* peer) : m_peer(peer) {}

CQuorMainOpenAI::~CQuorMainOpenAI() = default;

void CQuorMainOpenAI::OnAudioRTP(const unsigned char* packet, int length)
{
    m_peer->OnAudioRTP(packet, length);
}

void CQuorMainOpenAI::OnStatus(int code, const char* text)
{
    m_peer->OnStatus(code, text);
}

CQuorStringW CQuorMainOpenAI::FormatEventError(const char* code, const char* message, const char* param)
{
    CQuorStringW text;
    // Type is always printed blank. Code "c1", message "busy" and param "p" give "Event WebRTC:
    // Msg: busy, Type: , Code: c1, Param: p"; a null text prints as empty.
    text.Format("Event WebRTC: Msg: %s, Type: %s, Code: %s, Param: %s", message ? message : "", "",
                code ? code : "", param ? param : "");
    return text;
}

void CQuorMainOpenAI::OnEventError(const char* code, const char* message, const char* param)
{
    m_peer->OnError(FormatEventError(code, message, param));
}

void CQuorMainOpenAI::OnDataChannelMessage(const CQuorStringW& text)
{
    // The document frees itself on every return below. The event and the values found in it point
    // into it, so they must not be kept beyond this call.
    DocumentPtr document(new CQuorJsonDocument());
    if (!JsonParseText(document.get(), text.GetBuffer(), text.GetLength())) {
        OnEventError(kCode, "Unable to Parse WebRTC payload", CQuorString(text));
        return;
    }
    // The event is the root object, or the first element of a root array.
    const CQuorJsonValue* event = document.get();
    // [{"type":"error"}] is handled like the bare object, and further elements are not read. An
    // empty array gives null, which is then reported as a missing type.
    if (event->IsArray())
        event = event->Empty() ? nullptr : &(*event)[0];
    const CQuorJsonValue* typeValue = Member(event, u"type");
    // A null type passes, reads as empty text and matches no branch, so the event is ignored. A
    // number or an object as type is reported instead.
    if (!typeValue || !(typeValue->IsString() || typeValue->IsNull())) {
        OnEventError(kCode, "'type' field missing in WebRTC payload", CQuorString(text));
        return;
    }
    const CQuorStringW type = WideMember(event, u"type");

    if (IsType(type, u"session.created")) {
        m_peer->OnSessionCreated();
    } else if (IsType(type, u"session.updated")) {
        m_peer->OnSessionUpdated();
    } else if (IsType(type, u"response.output_audio_transcript.done")) {
        m_peer->OnOutputTranscript(WideMember(event, u"transcript"));
    } else if (IsType(type, u"conversation.item.input_audio_transcription.completed")) {
        m_peer->OnInputTranscript(WideMember(event, u"transcript"));
    } else if (IsType(type, u"input_audio_buffer.speech_started")) {
        m_peer->OnSpeechStarted();
    } else if (IsType(type, u"input_audio_buffer.speech_stopped")) {
        m_peer->OnSpeechStopped();
    } else if (IsType(type, u"output_audio_buffer.started")) {
        m_peer->OnOutputAudioStarted();
    } else if (IsType(type, u"output_audio_buffer.stopped")) {
        m_peer->OnOutputAudioStopped();
    } else if (IsType(type, u"response.done")) {
        const CQuorJsonValue* response = ObjectMember(event, u"response");
        if (!response) {
            OnEventError("response", "incomplete", "Missing \"response\" in JSON response.");
            return;
        }
        // Checked before the usage, so a failed response reports its error and no token counts. A
        // response with another status, or with none, goes on to the usage.
        if (IsType(WideMember(response, u"status"), u"failed")) {
            const CQuorJsonValue* details = ObjectMember(response, u"status_details");
            if (!details) {
                OnEventError("status_details", "failed", "Missing \"status_details\" in JSON response.");
                return;
            }
            const CQuorJsonValue* error = ObjectMember(details, u"error");
            if (!error) {
                OnEventError("error", TextMember(details, u"type"), "Missing \"error\" in JSON response.");
                return;
            }
            // The failure's type goes where a message goes, its message
            // where the param goes.
            OnEventError(TextMember(error, u"code"), TextMember(error, u"type"), TextMember(error, u"message"));
            return;
        }
        const CQuorJsonValue* usage = ObjectMember(response, u"usage");
        if (!usage) {
            OnEventError(kCode, "Unable to Parse \"response.done\" payload", CQuorString(text));
            return;
        }
        // Single counts may be missing: a usage holding just total_tokens 30 is reported as 30,
        // -1, -1.
        m_peer->OnResponseUsage(TokenCount(usage, u"total_tokens"), TokenCount(usage, u"input_tokens"),
                                TokenCount(usage, u"output_tokens"));
    } else if (IsType(type, u"error")) {
        const CQuorJsonValue* error = ObjectMember(event, u"error");
        if (!error) {
            OnEventError(kCode, "Unable to Parse Error payload", CQuorString(text));
            return;
        }
        OnEventError(TextMember(error, u"code"), TextMember(error, u"message"), TextMember(error, u"param"));
    } else if (IsType(type, u"response.function_call_arguments.done")) {
        const CQuorString callId = TextMember(event, u"call_id");
        const CQuorString name = TextMember(event, u"name");
        const CQuorJsonValue* arguments = Member(event, u"arguments");
        CQuorStringListW names, values;
        bool read = false;
        // The arguments arrive as a string that itself holds JSON, hence the second parse. The
        // text {} is read successfully with both lists empty, so a call without arguments still
        // reaches the peer.
        if (!callId.IsEmpty() && !name.IsEmpty() && arguments && arguments->IsString()) {
            DocumentPtr args(new CQuorJsonDocument());
            read = JsonParseText(args.get(), arguments->GetString(), static_cast<int>(arguments->GetStringLength())) &&
                   args->IsObject();
            if (read)
                ReadArguments(*args, names, values);
        }
        if (!read) {
            OnEventError(kCode, "Unable to Parse FunctionCall payload", CQuorString(text));
            // Unanswered, the agent would wait for this call for good.
            if (!callId.IsEmpty())
                m_peer->OnFunctionCallUnreadable(callId);
            return;
        }
        m_peer->OnFunctionCall(name, callId, names, values);
    }
}

}  // namespace QuorOpenWebRTC
