#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorRunnableUILib.h"
#include "sip/server/QuorServerEventsSIP.h"

class CQuorServerEventSIP;

// How a delivered record becomes an event call: unpacks value or node and
// calls the matching event operation.
using CQuorServerEventCallbackSIP = void (*)(CQuorServerEventSIP& events, std::uint32_t value,
                                             CQuorRunnableNodeUI* node);

// One posted event. It travels as the runnable job's payload and owns its
// node, so an event that is never delivered (dropped by StopEvents, or still
// queued when the receiving thread ends) is freed with the job.
class CQuorServerEventRecordSIP : public CQuorRunnableNodeUI {
public:
    static constexpr int kJobCode = 101;

    CQuorServerEventRecordSIP(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                              std::unique_ptr<CQuorRunnableNodeUI> node)
        : callback(callback), value(value), node(std::move(node))
    {
    }

    int jobCode = kJobCode;
    CQuorServerEventCallbackSIP callback;
    std::uint32_t value;                         // the id of an integer-only event, else 0
    std::unique_ptr<CQuorRunnableNodeUI> node;   // none for integer-only events
};

// The event poster of the SIP server core: the server thread posts every
// report through it, and the thread that called StartEvents (the SIP-layer
// thread) receives each one as a call of the event operation of the same
// name. The server thread never waits for the receiver.
//
// Two channels: the direct one (the receiving thread's locked queue) carries
// the registrar's four events and the main road of a call, the ordinary one
// (its message queue) everything else. Each channel keeps its own order; an
// event of the direct channel may overtake an earlier ordinary one. A
// receiving thread started without the locked queue gets the direct channel
// through its message queue, in the same order.
class CQuorServerEventSIP : public CQuorRunnableUILib {
public:
    CQuorServerEventSIP() = default;
    ~CQuorServerEventSIP() override;             // detaches

    // On the thread that is to receive the events; false when it is not a
    // framework thread.
    bool StartEvents();
    // From then on every post fails and the records still queued are freed
    // unseen. From the receiving thread, or from another one once nothing
    // posts any more.
    void StopEvents();

    // --- posters, on the SIP server thread. Texts are copied; a null text
    // counts as empty. A post that fails frees what it made and drops the
    // event without a report. The *Line / *User pairs fill the other side's
    // field as the receiver expects it (line id -1, empty user name).
    // HoldCallFailed and UnHoldCallFailed with statusCode -1: no final
    // answer in time. QuorErrorCode with callId -1: the error concerns no
    // call.
#define QUOR_SIP_DECLARE_POSTER(name, channel, form, node, lib, params, args, fields, api, slot) void Post##name params;
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DECLARE_POSTER)
#undef QUOR_SIP_DECLARE_POSTER

    // The two generic posts the posters share; false when the event was
    // dropped (the record is freed then).
    bool PostOrdinary(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                      std::unique_ptr<CQuorRunnableNodeUI> node);
    bool PostDirect(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                    std::unique_ptr<CQuorRunnableNodeUI> node);

protected:
    // On the receiving thread for every delivered job: a record of job code
    // 101 is unpacked and its event called; anything else is ignored. The
    // framework frees the record, with its node, after this returns.
    virtual void RunPostedCallback(int jobId, CQuorRunnableNodeUI* payload);

    // --- the events, on the receiving thread, one at a time. Texts and the
    // WAV image belong to the record and are valid during the call only. An
    // event operation may post, or call into the server.
#define QUOR_SIP_DECLARE_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                        \
    virtual void On##name params = 0;
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DECLARE_EVENT)
#undef QUOR_SIP_DECLARE_EVENT

private:
    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) final;
    bool PostRecord(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                    std::unique_ptr<CQuorRunnableNodeUI> node, bool direct);
};
