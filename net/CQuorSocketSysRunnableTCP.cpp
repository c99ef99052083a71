/*
 * Carries socket events between threads: PostSockEvent() queues a code with an optional payload,
 * and OnRun() later turns it into a virtual slot call on the owner's side. The payload's ownership
 * passes to the framework once the post has succeeded.
 */
#include "net/CQuorSocketSysRunnableTCP.h"

#include "net/CQuorSocketData.h"

CQuorSocketSysRunnableTCP::~CQuorSocketSysRunnableTCP()
{
    DetachThread();
}

bool CQuorSocketSysRunnableTCP::PostSockEvent(int code, std::unique_ptr<CQuorRunnableNodeUI> payload, void* p1)
{
    if (!Post(code, p1, 0, payload.get()))
        return false;
    payload.release();   // the framework deletes it after delivery
    return true;
}

void CQuorSocketSysRunnableTCP::OnRun(int code, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload)
{
    (void)p2;
    switch (code) {
    case kCodeConnected:
        OnSockConnected();
        break;
    case kCodeConnectFailed:
        OnSockConnectFailed();
        break;
    case kCodeClosed:
        OnSockClosed();
        break;
    case kCodeData:
        // A missing payload, or one of another type, casts to null, so the event is dropped and
        // the slot receives a valid record.
        if (auto* data = dynamic_cast<CQuorSocketData*>(payload))
            OnSockData(data);
        break;
    case kCodeIncoming:
        if (auto* incoming = dynamic_cast<CQuorSocketSysIncoming*>(payload))
            OnSockIncoming(incoming->socket);
        break;
    case kCodeAccepted:
        OnSockAccepted();
        break;
    case kCodeDropped:
        OnSockDropped();
        break;
    case kCodeRemovePeer:
        OnSockRemovePeer(p1);
        break;
    default:
        break;
    }
}
