#pragma once
#include <cstddef>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/EventLoop.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadArena.h"

class CQuorSysThreadUI;
class CQuorThreadNodeUI;
class CQuorThreadAsyncNodeIOCP;
class CQuorThreadStorageUI;

// The wait list: (handle, node) pairs in registration order. The handles sit
// in an array of their own, so the loop polls them without copying.
struct CQuorThreadWaitList {
    std::vector<quor::platform::WaitHandle> handles;
    std::vector<CQuorThreadNodeUI*> nodes;

    // Drops every pair for which drop(node, handle) holds; the rest keep their order.
    template <class Drop>
    void RemoveIf(Drop drop)
    {
        std::size_t out = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (drop(nodes[i], handles[i]))
                continue;
            nodes[out] = nodes[i];
            handles[out] = handles[i];
            ++out;
        }
        nodes.resize(out);
        handles.resize(out);
    }
};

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

    CQuorSysThreadUI* thread;
    CQuorThreadWaitList waitList;
    CQuorThreadArena arena;
    CQuorString name;
    std::vector<CQuorThreadStorageUI*> storage;
    quor::platform::CCompletionPort* port = nullptr;
    CQuorThreadAsyncNodeIOCP* portNode = nullptr;

    quor::platform::CEventLoop loop;
    std::vector<quor::platform::CompletionEntry> batch;
    bool windowQueueWatched = false;
};
