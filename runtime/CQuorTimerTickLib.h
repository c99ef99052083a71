#pragma once
#include <memory>

class CTimerTickWnd;

// Periodic timers, each named by an id, that tick on the thread that started
// the first of them: a message-only window made on that thread carries them,
// so its message dispatch (a framework thread's job loop, or a host thread
// pumping its window queue) runs the ticks. A tick comes only when no posted
// window message of that thread waits; elapsed periods fold into one tick.
//
// Meant for the owning thread only; there is no lock.
class CQuorTimerTickLib {
public:
    CQuorTimerTickLib();
    CQuorTimerTickLib(const CQuorTimerTickLib&) = delete;
    CQuorTimerTickLib& operator=(const CQuorTimerTickLib&) = delete;
    virtual ~CQuorTimerTickLib();   // stops every timer; no tick reaches the owner afterwards

    // Makes the window on the calling thread when there is none (false when
    // that fails), then starts timer id, or restarts it with the new period.
    // Periods below 10 ms count as 10 ms.
    bool StartTimer(unsigned int id, int ms);
    void KillTimer(unsigned int id);
    // Ends the window and with it every timer; a tick already due is dropped.
    // The next StartTimer makes a new window on its calling thread. Allowed
    // from inside OnTimerTick.
    void StopAllTimers();

protected:
    // On the window's thread, with no lock held.
    virtual void OnTimerTick(unsigned int id);

private:
    friend class CTimerTickWnd;
    std::unique_ptr<CTimerTickWnd> m_wnd;
};
