#pragma once
#include <cstdint>

#include "runtime/CQuorThreadCallUI.h"
#include "runtime/CQuorThreadUILib.h"

namespace QuorServerOpenAI {

// The AI engine's thread: its start and end hooks make and free the engine
// state, and every call job goes through the shared dispatcher of
// synchronous calls (id 100 plus the argument count).
class CQuorServerThreadOpenAI : public CQuorThreadUILib {
protected:
    // On this thread, as CQuorThreadUILib's hooks.
    void OnThreadStart() override { CreateEngineState(); }
    void OnThreadEnd() override { DestroyEngineState(); }
    void OnCall(int id, void* p1, std::intptr_t p2) override { OnThreadCall(id, p1, p2); }

    virtual void OnThreadCall(int id, void* adapter, std::intptr_t record)
    {
        CQuorThreadCallUI::Dispatch(id, adapter, record);
    }
    virtual void CreateEngineState() = 0;
    virtual void DestroyEngineState() = 0;
};

}  // namespace QuorServerOpenAI
