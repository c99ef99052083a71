#pragma once
#include <cstdint>

namespace QuorServerOpenAI {

// What the AI half reports to its owner, one operation per event code, all
// called on the thread of the engine's event window. Texts point into the
// event record and are valid only during the call; the owner copies what it
// keeps. Every operation does nothing by default.
class CQuorServerLibOpenAI {
public:
    virtual ~CQuorServerLibOpenAI() = default;

    // names and values are null-terminated arrays of the same length, in the
    // order of the call's arguments.
    virtual void FunctionCallOpenAI(std::uint64_t sessionId, const char* name, const char* callId,
                                    const char16_t* const* names, const char16_t* const* values)
    {
        (void)sessionId, (void)name, (void)callId, (void)names, (void)values;
    }
    virtual void SendStatusProgress(std::uint64_t sessionId) { (void)sessionId; }
    virtual void SendStatusRinging(std::uint64_t sessionId) { (void)sessionId; }
    virtual void SendStatusFailed(std::uint64_t sessionId, const char16_t* reason) { (void)sessionId, (void)reason; }
    virtual void AcceptCallSession(std::uint64_t sessionId) { (void)sessionId; }
    virtual void SessionUpdatedOpenAI(std::uint64_t sessionId) { (void)sessionId; }
    virtual void AudioOutputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript)
    {
        (void)sessionId, (void)transcript;
    }
    virtual void AudioInputTranscriptOpenAI(std::uint64_t sessionId, const char16_t* transcript)
    {
        (void)sessionId, (void)transcript;
    }
    virtual void ResponseDoneUsageOpenAI(std::uint64_t sessionId, int total, int input, int output)
    {
        (void)sessionId, (void)total, (void)input, (void)output;
    }
    virtual void VectorSearchStartedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* query)
    {
        (void)sessionId, (void)name, (void)query;
    }
    virtual void VectorSearchTryingOpenAI(std::uint64_t sessionId, const char* name) { (void)sessionId, (void)name; }
    virtual void VectorSearchSuccessOpenAI(std::uint64_t sessionId, const char* name, const char16_t* content)
    {
        (void)sessionId, (void)name, (void)content;
    }
    virtual void VectorSearchFailedOpenAI(std::uint64_t sessionId, const char* name, const char16_t* failure)
    {
        (void)sessionId, (void)name, (void)failure;
    }
    virtual void StatusOpenAI(std::uint64_t sessionId, int statusId, const char* statusText)
    {
        (void)sessionId, (void)statusId, (void)statusText;
    }
    virtual void ErrorOpenAI(std::uint64_t sessionId, const char16_t* message) { (void)sessionId, (void)message; }
};

}  // namespace QuorServerOpenAI
