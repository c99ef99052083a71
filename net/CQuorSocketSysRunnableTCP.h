#pragma once
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"
#include "runtime/CQuorRunnableUILib.h"

class CQuorSocketData;

// The owner half of a TCP socket task: a runnable on the thread that opened
// the socket, where the worker's event codes arrive and turn into the
// slots below (all empty here). Codes still queued when the runnable is
// detached are discarded with their payloads.
class CQuorSocketSysRunnableTCP : public CQuorRunnableUILib {
public:
    static constexpr int kCodeConnected = 100;
    static constexpr int kCodeConnectFailed = 101;
    static constexpr int kCodeClosed = 102;
    static constexpr int kCodeData = 103;
    static constexpr int kCodeIncoming = 105;
    static constexpr int kCodeAccepted = 106;
    static constexpr int kCodeDropped = 107;
    static constexpr int kCodeRemovePeer = 108;

    CQuorSocketSysRunnableTCP() = default;
    ~CQuorSocketSysRunnableTCP() override;       // detaches from its thread

    // Posts code with its payload (from any thread, the worker's hooks as a
    // rule); when the post fails the payload is deleted here. False then.
    bool PostSockEvent(int code, std::unique_ptr<CQuorRunnableNodeUI> payload = nullptr, void* p1 = nullptr);

    // On the owner thread: dispatches by code and ignores unknown codes.
    void OnRun(int code, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

protected:
    // --- on the owner thread; the object may be closed or deleted inside.
    virtual void OnSockConnected() {}
    virtual void OnSockConnectFailed() {}
    virtual void OnSockClosed() {}
    // The record is deleted after the call.
    virtual void OnSockData(CQuorSocketData* data) { (void)data; }
    virtual void OnSockSpare6() {}
    virtual void OnSockAccepted() {}
    virtual void OnSockDropped() {}
    virtual void OnSockSpare9() {}
    // Move the socket out to keep it; what is left is closed after the call.
    virtual void OnSockIncoming(quor::platform::CUniqueFd& socket) { (void)socket; }
    virtual void OnSockRemovePeer(void* peer) { (void)peer; }
};

// The owner half of a TLS socket task: the same codes and slots.
class CQuorSocketSysRunnableTLS : public CQuorSocketSysRunnableTCP {};
