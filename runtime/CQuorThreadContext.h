#pragma once
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/EventLoop.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadArena.h"

class CQuorSysThreadUI;
class CQuorThreadNodeUI;
class CQuorThreadAsyncNodeIOCP;
class CQuorThreadStorageUI;

// The wait list: (handle, node) pairs in registration order, the node as
// the pair's tag. It lives in the loop, where its handles stay registered
// with the system across waits.
using CQuorThreadWaitList = quor::platform::CWaitSet;

// Per-thread state of a running framework thread. Only its own thread
// touches it; it exists from just before OnThreadStart until the teardown
// after the final drain.
class CQuorThreadContext {
public:
    CQuorThreadContext(CQuorSysThreadUI* thread, const char* name);
    ~CQuorThreadContext();
    CQuorThreadContext(const CQuorThreadContext&) = delete;
    CQuorThreadContext& operator=(const CQuorThreadContext&) = delete;

    // Null on threads that are not framework threads.
    static CQuorThreadContext* Current();
    // Makes this the calling thread's context and binds its arena.
    void Bind();
    // Frees the arena, the wait list and the storage objects (in registration
    // order), then unbinds.
    void TearDown();

    CQuorThreadWaitList& WaitList() { return loop.Handles(); }

    CQuorSysThreadUI* thread;
    CQuorThreadArena arena;
    CQuorString name;
    std::vector<CQuorThreadStorageUI*> storage;
    quor::platform::CCompletionPort* port = nullptr;
    CQuorThreadAsyncNodeIOCP* portNode = nullptr;

    quor::platform::CEventLoop loop;
    std::vector<quor::platform::CompletionEntry> batch;
    bool windowQueueWatched = false;
};
