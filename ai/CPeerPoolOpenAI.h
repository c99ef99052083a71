#pragma once
#include <cstdint>

#include "ai/CQuorVectorSearchHtml.h"
#include "ai/CSessionMainHtml.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorServerOpenAI {

// The REST face of a pooled AI peer: what its realtime call's requests and
// its vector-store searches report, on the AI thread.
class CPeerPoolOpenAI : public QuorOpenHtml::CQuorSessionLibHtml, public IQuorVectorSearchHtml {
public:
    ~CPeerPoolOpenAI() override = default;
};

// One function call of the agent on its way from the data channel's thread
// to the AI thread: copies of everything the service sent.
class CPeerPoolRunnableNodeUI : public CQuorRunnableNodeUI {
public:
    std::uint64_t sessionId = 0;
    CQuorString name;
    CQuorString callId;
    CQuorStringListW names;
    CQuorStringListW values;   // in the order of names
};

// The runnable face of a pooled AI peer: function calls posted from the
// media thread run here on the AI thread, where the tools live.
class CPeerPoolRunnableRTC : public CQuorRunnableUILib {
public:
    static constexpr int kFunctionCall = 101;

    ~CPeerPoolRunnableRTC() override = default;

    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override
    {
        (void)p1, (void)p2;
        RunFunctionCall(id, static_cast<CPeerPoolRunnableNodeUI*>(payload));
    }

protected:
    // On the AI thread; the call is freed after it returns.
    virtual void RunFunctionCall(int id, CPeerPoolRunnableNodeUI* call) = 0;
};

}  // namespace QuorServerOpenAI
