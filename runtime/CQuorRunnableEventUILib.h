#pragma once
#include <cstdint>
#include <memory>

class CSysRunnableEventWnd;

// Receives event records on the thread that created its window: any thread
// posts, the creating thread's message dispatch (a framework thread's job
// loop, or a host thread pumping its window queue) delivers, in posting order.
//
// Two queues back the window: records that meet a full message queue wait in
// the overflow queue (the post still succeeds) and move on with the window's
// next message or its 4000 ms timer; records posted with PostEventQueued are
// delivered strictly in their own order, one for every message the window
// handles, never after a record posted later with PostEvent.
class CQuorRunnableEventUILib {
public:
    CQuorRunnableEventUILib();
    CQuorRunnableEventUILib(const CQuorRunnableEventUILib&) = delete;
    CQuorRunnableEventUILib& operator=(const CQuorRunnableEventUILib&) = delete;
    // Ends the window without delivering: the derived part is gone by now.
    // Records still queued are freed; what they point to is not.
    virtual ~CQuorRunnableEventUILib();

    // Makes the window on the calling thread (ending an earlier one first).
    bool Create();
    // Delivers what is still queued for the window, then ends it; posts fail
    // from the moment it is called. Called from inside OnEvent, the remaining
    // records follow once that OnEvent has returned. On a thread other than
    // the window's, the queued records are dropped instead.
    void Destroy();
    bool IsCreated() const;

    // From any thread. False when there is no window; the poster then keeps
    // what it passed. After true, param and object belong to the receiver.
    bool PostEvent(int id, std::intptr_t param, void* object);
    bool PostEventQueued(int id, std::intptr_t param, void* object);

protected:
    // On the window's thread, during its message dispatch, with no lock held.
    // May post, Destroy and Create again; must not delete this object.
    virtual void OnEvent(int id, std::intptr_t param, void* object) = 0;

private:
    friend class CSysRunnableEventWnd;
    std::unique_ptr<CSysRunnableEventWnd> m_wnd;
};
