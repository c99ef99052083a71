/*
 * Carries events from the posting thread to the attached one by packing each into a heap record
 * that holds a plain function pointer, a number and an optional node of copied arguments. Posters
 * generated from the event table build the record's contents and hand them to PostRecord, which
 * queues it as a runnable job. On the receiving side OnRun passes the job to RunPostedCallback,
 * which calls the stored pointer to unpack the arguments and invoke the matching virtual
 * operation. Posts can reach the receiver only between StartEvents and StopEvents.
 */
#include "sip/server/CQuorServerEventSIP.h"

#include "sip/server/CQuorServerEventNodesSIP.h"

using Node = CQuorRunnableNodeUI;

namespace {

// The cast is unchecked: it holds because the poster that creates a node and the callback that
// reads it are expanded from the same table row, with the same node type.
template <class N>
N& As(Node* node)
{
    return static_cast<N&>(*node);
}

}  // namespace

CQuorServerEventSIP::~CQuorServerEventSIP()
{
    DetachThread();
}

bool CQuorServerEventSIP::StartEvents()
{
    return AttachThread();
}

void CQuorServerEventSIP::StopEvents()
{
    DetachThread();
}

void CQuorServerEventSIP::OnRun(int id, void* p1, std::intptr_t p2, Node* payload)
{
    (void)p1, (void)p2;
    RunPostedCallback(id, payload);
}

void CQuorServerEventSIP::RunPostedCallback(int jobId, Node* payload)
{
    // The job id is what tells that the payload is a record, so it is tested before the downcast
    // below.
    if (jobId != CQuorServerEventRecordSIP::kJobCode || !payload)
        return;
    auto& record = static_cast<CQuorServerEventRecordSIP&>(*payload);
    if (record.jobCode != CQuorServerEventRecordSIP::kJobCode || !record.callback)
        return;
    // The node is only lent to the callback, and is null for an event that travels as a bare
    // value.
    record.callback(*this, record.value, record.node.get());
}

bool CQuorServerEventSIP::PostOrdinary(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                       std::unique_ptr<Node> node)
{
    return PostRecord(callback, value, std::move(node), false);
}

bool CQuorServerEventSIP::PostDirect(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                     std::unique_ptr<Node> node)
{
    return PostRecord(callback, value, std::move(node), true);
}

bool CQuorServerEventSIP::PostRecord(CQuorServerEventCallbackSIP callback, std::uint32_t value,
                                     std::unique_ptr<Node> node, bool direct)
{
    // The record owns the node from here on, so every failing path below frees both.
    auto record = std::make_unique<CQuorServerEventRecordSIP>(callback, value, std::move(node));
    if (direct) {
        // The queue gets a raw pointer while the unique_ptr still owns the record; ownership is
        // given up only after success. A refused direct post can therefore offer the same record
        // to the message queue.
        if (PostQueued(CQuorServerEventRecordSIP::kJobCode, nullptr, 0, record.get())) {
            record.release();                    // the framework's now
            return true;
        }
        // A receiver without the locked queue refuses every direct post
        // alike, so the direct events keep their order on the message queue.
    }
    if (Post(CQuorServerEventRecordSIP::kJobCode, nullptr, 0, record.get())) {
        record.release();
        return true;
    }
    return false;
}

// The posters and their unpacking callbacks, one pair a row of the table.
// A Value event's id travels in the record itself; a Node event's arguments
// are copied into a fresh node, which the callback reads back.
#define QUOR_SIP_POST_Value(name, channel, node, params, args, fields)                                                \
    void CQuorServerEventSIP::Post##name params                                                                       \
    {                                                                                                                  \
        Post##channel([](CQuorServerEventSIP& e, std::uint32_t v, Node*) { e.On##name(v); }, args, nullptr);           \
    }
// The fields text refers to a local named n, so it expands twice: over the new node when storing,
// and over the delivered one when reading. The lambda captures nothing, as it must to become a
// plain function pointer, so all arguments travel in the node and the value stays 0.
#define QUOR_SIP_POST_Node(name, channel, node, params, args, fields)                                                 \
    void CQuorServerEventSIP::Post##name params                                                                       \
    {                                                                                                                  \
        auto packed = std::make_unique<node>();                                                                        \
        {                                                                                                              \
            auto& n = *packed;                                                                                         \
            QuorEventFields::StoreAll(std::tie fields QUOR_EVENT_TAIL args);                                  \
        }                                                                                                              \
        Post##channel(                                                                                                 \
            [](CQuorServerEventSIP& e, std::uint32_t, Node* p) {                                                       \
                auto& n = As<node>(p);                                                                                 \
                QuorEventFields::Deliver(e, &CQuorServerEventSIP::On##name, std::tie fields);                      \
            },                                                                                                         \
            0, std::move(packed));                                                                                     \
    }
// The form column picks the macro by token pasting: Value gives QUOR_SIP_POST_Value, Node gives
// QUOR_SIP_POST_Node. Likewise a channel of Direct ends in PostDirect.
#define QUOR_SIP_DEFINE_POSTER(name, channel, form, node, lib, params, args, fields, api, slot)                        \
    QUOR_SIP_POST_##form(name, channel, node, params, args, fields)
QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DEFINE_POSTER)
#undef QUOR_SIP_DEFINE_POSTER
#undef QUOR_SIP_POST_Node
#undef QUOR_SIP_POST_Value
