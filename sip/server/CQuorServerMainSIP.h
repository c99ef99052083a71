#pragma once
#include <cstdint>
#include <memory>

#include "sip/server/CQuorServerEventSIP.h"
#include "sip/server/CQuorServerThreadSIP.h"

class CMainServerApiSIP;
class CQuorServerLibSIP;

// The owner of the SIP server thread "xQuorServerThreadSIP" and the bridge
// between the layer above and the server on that thread. Downward, every
// operation is a proxy that packs its arguments into a frame on the caller's
// stack, runs the Do operation of the same name synchronously on the server
// thread and returns its result; the Do operation runs the API object's
// operation. Upward, it is the event poster of the server and forwards each
// delivered event to the library object, on the thread that constructed it.
//
// The proxies are called from the constructing thread (never from the
// server thread, which would wait for itself); while the thread does not run
// each returns the failure value of its kind without touching the server.
class CQuorServerMainSIP : public CQuorServerThreadSIP, public CQuorServerEventSIP {
public:
    static constexpr const char* kThreadName = "xQuorServerThreadSIP";
    static constexpr int kStackSize = 4000000;

    // On the thread that is to receive the events: attaches the poster there,
    // then starts the server thread, whose start hook makes the API object
    // (and with it the server) before this returns. A thread that cannot
    // start leaves every proxy failing.
    explicit CQuorServerMainSIP(CQuorServerLibSIP* target);
    // Detaches the poster first, so no event reaches the receiving thread
    // any more, then stops the thread, whose end hook frees the API object.
    ~CQuorServerMainSIP() override;

#define QUOR_SIP_DECLARE_PROXY(name, kind, queue, caller, api, params, args) QUOR_SIP_RESULT(kind) name params;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_PROXY)
#undef QUOR_SIP_DECLARE_PROXY

    // Server thread only; null before the start hook and after the end hook.
    CMainServerApiSIP* GetServerApi() const { return m_api.get(); }

protected:
    // For tests: a server-thread object whose thread is never started.
    struct NoThread {};
    CQuorServerMainSIP(CQuorServerLibSIP* target, NoThread);

    void DoCreateServerApi() override;
    void DoDestroyServerApi() override;

#define QUOR_SIP_DECLARE_DO(name, kind, queue, caller, api, params, args)                                              \
    QUOR_SIP_RESULT(kind) Do##name params override;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_DO)
#undef QUOR_SIP_DECLARE_DO

    // --- the delivered events, forwarded to the library object
#define QUOR_SIP_DECLARE_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                        \
    void On##name params override;
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DECLARE_EVENT)
#undef QUOR_SIP_DECLARE_EVENT

private:
    std::unique_ptr<CMainServerApiSIP> m_api;    // server thread only
    CQuorServerLibSIP* m_target;                 // not owned; may be null in tests
};
