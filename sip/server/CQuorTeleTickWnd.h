#pragma once
#include "runtime/CQuorTimerTickLib.h"

// The application timers that the host arms through the server: window
// timers of the server thread, each named by the host's id. The server
// implements OnTimerTick and passes every expiry up with that id.
class CQuorTeleTickWnd : public CQuorTimerTickLib {
public:
    // On the server thread; the first start makes the timer window there.
    bool StartTimer(unsigned int id, int ms);
    void KillTimer(unsigned int id);
    void StopTimers();
};
