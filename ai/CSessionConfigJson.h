#pragma once
#include <memory>

#include "ai/CQuorFuncToolsOpenAI.h"
#include "ai/CTurnDetectionOpenAI.h"
#include "ai/JsonHelpers.h"
#include "runtime/CQuorStringW.h"

namespace QuorOpenHtml {

// The two JSON objects that configure a realtime session: the "session"
// part of the create-call request (CCreateCall) and the "session.update"
// event of the data channel (CUpdateSession). Both write the session's tools
// by walking the tool registry, and both are written compactly with members
// in a fixed order. No value is checked against a range: what the host gave
// is what the service gets, after the defaults.
//
// One object builds one document; use it on one thread.
struct CSessionSettingsOpenAI {
    const char16_t* prompt = u"";
    const char* model = "";                 // create call only; empty: "gpt-realtime"
    const char* voice = "";                 // create call only; empty: "coral"
    double speed = 1.0;
    const char* transcriptionModel = "";    // empty: no input transcription
    const char* noiseReduction = "";
    QuorServerOpenAI::CTurnDetectionOpenAI turnDetection;
    const CQuorFuncToolsOpenAI* tools = nullptr;
};

// The tool visitor that both documents share: each tool becomes a function
// object in the "tools" array, each parameter a required property.
class CSessionToolsJson : public IQuorTrvsFuncToolOpenAI {
public:
    CSessionToolsJson();
    ~CSessionToolsJson() override;

protected:
    void OnTool(bool first, const char* name, const char16_t* description) override;
    void OnParam(bool first, const char* name, const char* type, const char16_t* description) override;
    void OnEnumValue(bool first, const char16_t* value) override;

    // Writes "tools" into the target, walking the registry (none: an empty array).
    void WriteTools(CQuorJsonValue* target, const CQuorFuncToolsOpenAI* tools);
    void WriteTurnDetection(CQuorJsonValue* input, const QuorServerOpenAI::CTurnDetectionOpenAI& td);
    void WriteFormat(CQuorJsonValue* target);
    // A document the writer refuses (a NaN or an infinity) gives false.
    bool Finish(CQuorStringW& out);

    struct DocumentFree {
        void operator()(CQuorJsonDocument* d) const noexcept { JsonFreeDocument(d); }
    };
    std::unique_ptr<CQuorJsonDocument, DocumentFree> m_document;
    CQuorJsonValue* m_tools = nullptr;
    CQuorJsonValue* m_properties = nullptr;
    CQuorJsonValue* m_required = nullptr;
    CQuorJsonValue* m_property = nullptr;
    CQuorJsonValue* m_enum = nullptr;
};

class CCreateCall : public CSessionToolsJson {
public:
    bool Build(const CSessionSettingsOpenAI& settings, CQuorStringW& out);
};

class CUpdateSession : public CSessionToolsJson {
public:
    // eventId null: four random numbers "%x-%x-%x-%x".
    bool Build(const CSessionSettingsOpenAI& settings, CQuorStringW& out, const char* eventId = nullptr);
};

}  // namespace QuorOpenHtml
