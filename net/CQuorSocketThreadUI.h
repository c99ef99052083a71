#pragma once
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadPoolUILib.h"

class CQuorSocketData;
class CQuorSocketSysCommand;

// The pool half of a TCP or TLS socket task, a task of the socket pool
// ("xSocketPoolThreadUI"). Attaching it makes its socket object on the
// chosen worker, detaching deletes it there; in between the owner thread
// sends it numbered commands, synchronously except Send.
//
// A concrete socket derives from its owner half (a runnable on the opening
// thread) and from a task class of this family, overrides the notify hooks
// it needs, and closes in its own destructor before anything else goes:
// DetachThread, then Detach. The hooks are virtual calls from the worker,
// and only Detach guarantees that none is under way.
class CQuorSocketThreadUI : public CQuorThreadPoolUILib {
public:
    // socketType: 1 TCP, 2 TLS, for error reports.
    explicit CQuorSocketThreadUI(int socketType);

    // --- owner thread

    // Attaches to a worker of the socket pool (a fresh socket object there)
    // and runs Open there. False after error 262 when no worker can be had,
    // after error 263 when the command cannot be posted; else the command's
    // result.
    bool OpenCmd(const char* IP, int port, int eventMask);
    bool GetLocalAddrCmd(CQuorString& IP, int& port);
    // Posted without waiting; the bytes are copied. When the post fails they
    // are lost without a report.
    void SendCmd(const char* data, int length);
    // True when the connection is made or under way; no report on failure.
    bool ConnectCmd(const char* IP, int port);
    bool GetPeerAddrCmd(std::uint32_t& IPv4, CQuorString& IP, int& port);
    // listen with a backlog of 1024; no report on failure.
    bool ListenCmd();
    // Attaches as OpenCmd does (error 262), then hands an accepted socket
    // to the fresh socket object, which selects
    // eventMask on it and tells NotifyAccepted. The socket is gone from
    // the argument once the command was posted (also when the adopt fails);
    // a post that fails reports error 263 and leaves it there. For TLS, IP
    // carries the certificate source.
    bool AdoptCmd(quor::platform::CUniqueFd& socket, int eventMask, const char* IP = "");
    // Runs command synchronously on the worker; false when it cannot be
    // posted (nothing reported), else true with the outcome in the record.
    bool PostCommand(CQuorSocketSysCommand& command);

    int GetSocketType() const { return m_socketType; }

    // --- notify hooks: on the worker, called by the socket object. Each
    // override posts one event code to its owner half; the defaults drop
    // the event (and close an incoming socket).
    virtual void NotifyConnected() {}
    virtual void NotifyConnectFailed() {}
    virtual void NotifyAccepted() {}
    virtual void NotifyDropped() {}
    virtual void NotifyClosed() {}
    virtual void NotifyIncoming(quor::platform::CUniqueFd socket) { (void)socket; }
    virtual void NotifyData(std::unique_ptr<CQuorSocketData> record) { (void)record; }

protected:
    // --- on the worker
    virtual void CreateSocketObject() = 0;
    virtual void DeleteSocketObject() = 0;
    // A Send record (kSend) belongs to the callee, which frees it once its
    // bytes are out; other records belong to the poster.
    virtual void RunCommand(CQuorSocketSysCommand* command) = 0;

private:
    void OnAttach() override { CreateSocketObject(); }
    void OnDetach() override { DeleteSocketObject(); }
    void OnCall(int id, void* p1, std::intptr_t p2) override;

    const int m_socketType;
};
