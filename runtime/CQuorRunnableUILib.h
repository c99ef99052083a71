#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

struct CQuorRunnableBinding;

// Base of every payload carried by a runnable job; the framework deletes it
// after delivery, or when the job cannot be delivered.
class CQuorRunnableNodeUI {
public:
    virtual ~CQuorRunnableNodeUI() = default;
};

// An object that receives posted work on the framework thread it is attached
// to. Posts from any thread run there as OnRun, in posting order.
//
// Detaching (or destroying) from another thread waits for a delivery already
// under way, so that afterwards nothing of the object runs; on the bound
// thread itself, inside OnRun too, it never waits. A derived class detaches
// in its own destructor, before its members go.
class CQuorRunnableUILib {
public:
    CQuorRunnableUILib() = default;
    virtual ~CQuorRunnableUILib();               // detaches
    CQuorRunnableUILib(const CQuorRunnableUILib&) = delete;
    CQuorRunnableUILib& operator=(const CQuorRunnableUILib&) = delete;

    // Binds to the calling framework thread, releasing an earlier binding
    // first. False on other threads.
    bool AttachThread();
    // Jobs still on their way are not delivered; their payloads are deleted.
    void DetachThread();
    // An asynchronous job to the bound thread. False when not bound (never,
    // detached, or its thread ended) or the post fails; the caller then still
    // owns the payload. After true the payload belongs to the framework.
    bool Post(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload);
    // The same through the thread's queued-post queue.
    bool PostQueued(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload);

    // On the bound thread, with no framework lock held; the payload is deleted
    // after it returns. It may post, detach, re-attach or delete this object.
    virtual void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) = 0;

private:
    bool PostJob(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload, bool queued);

    std::mutex m_mutex;
    std::shared_ptr<CQuorRunnableBinding> m_binding;
};
