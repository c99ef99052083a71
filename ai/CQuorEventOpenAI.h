#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorServerOpenAI {

// One report of the AI half to the thread that owns the engine's event
// window: a session's function call, transcript, usage, status or error, or a
// request on its SIP call. The poster allocates it on the heap and fills the
// fields its code uses; the window owns it while in flight and the pump frees
// it after dispatch (the poster frees it when the post fails).
struct CQuorEventOpenAI {
    enum Code : int {
        kFunctionCall = 101,      // name, callId, paramNames, paramValues
        kSendProgress = 102,      // SIP 183 "Session Progress"
        kSendRinging = 103,       // SIP 180 "Ringing"
        kSendFailed = 104,        // text: the reason; SIP 400 "Failed"
        kAcceptCall = 105,        // answer the SIP call with the session's pipe
        kSessionUpdated = 106,
        kStatus = 107,            // statusId, statusText
        kError = 108,             // text
        kUsage = 109,             // the three token counts, -1 when absent
        kSearchStarted = 110,     // name, text: the query
        kSearchTrying = 111,      // name
        kSearchSuccess = 112,     // name, text: the content found
        kSearchFailed = 113,      // name, text: the failure
        kOutputTranscript = 114,  // transcript
        kInputTranscript = 115,   // transcript
    };
    static constexpr int kFirstCode = kFunctionCall;
    static constexpr int kLastCode = kInputTranscript;

    explicit CQuorEventOpenAI(std::uint64_t session) : sessionId(session) {}

    std::uint64_t sessionId;
    CQuorString name;             // function or vector-search name
    CQuorString callId;           // the service's function-call id
    CQuorStringListW paramNames;
    CQuorStringListW paramValues;  // in the order of paramNames
    CQuorStringW transcript;
    std::int32_t statusId = 0;
    CQuorString statusText;
    CQuorStringW text;            // reason, error message, query, content or failure
    std::int32_t totalTokens = 0;
    std::int32_t inputTokens = 0;
    std::int32_t outputTokens = 0;
};

}  // namespace QuorServerOpenAI
