#pragma once
#include <cstdint>

#include "runtime/CQuorThreadCallUI.h"
#include "runtime/CQuorThreadUILib.h"
#include "sip/server/QuorServerOperationsSIP.h"

// The SIP server thread: its start hook makes the server's API object on
// the thread and its end hook frees it there, and every call job goes
// through the shared dispatcher of synchronous calls (job code 100 plus the
// argument count), so only this thread ever runs a Do operation.
class CQuorServerThreadSIP : public CQuorThreadUILib {
protected:
    void OnThreadStart() override { DoCreateServerApi(); }
    void OnThreadEnd() override { DoDestroyServerApi(); }
    void OnCall(int id, void* p1, std::intptr_t p2) override { OnThreadCall(id, p1, p2); }

    // On this thread, one job at a time.
    virtual void OnThreadCall(int id, void* adapter, std::intptr_t record)
    {
        CQuorThreadCallUI::Dispatch(id, adapter, record);
    }
    virtual void DoCreateServerApi() = 0;
    virtual void DoDestroyServerApi() = 0;

#define QUOR_SIP_DECLARE_DO(name, kind, queue, caller, api, params, args)                                              \
    virtual QUOR_SIP_RESULT(kind) Do##name params = 0;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_DO)
#undef QUOR_SIP_DECLARE_DO
};
