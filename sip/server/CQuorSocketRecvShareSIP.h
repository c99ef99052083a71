#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "sip/server/CQuorSocketThreadMsgSIP.h"

// The received messages between the socket and the server thread's dispatch,
// shared out fairly among their sources. Only a few are on their way through
// the receive thread at any time (each holds a slot until its result is
// dispatched); the others wait in a queue of their source, and a freed slot
// goes to the next source in turn. One source sending as fast as it can then
// holds back every other source's message by at most a round of sources plus
// the messages in flight, instead of by all it has sent. Messages of one
// source keep their order; while nothing waits, they go straight through.
// Server thread only.
class CQuorSocketRecvShareSIP {
public:
    using Job = CQuorSocketRecvJobSIP;
    static constexpr int kSlots = 16;
    // Messages one source may have waiting; past them its newest are
    // dropped, so a flood never fills the room the others wait in.
    static constexpr int kSourceWaiting = 4096;

    // Takes a slot for a message that may go at once: one is free and no
    // message waits for one.
    bool TakeSlot();
    // A message that found no slot waits in the queue of its source; false,
    // the job handed back, when that source already has kSourceWaiting waiting.
    bool Queue(std::uint64_t source, std::unique_ptr<Job>& job);
    // The next waiting message, taking a free slot for it; the sources take
    // turns. Null when no slot is free or nothing waits.
    std::unique_ptr<Job> Next();
    // Messages whose results were dispatched, or lost, give their slots back.
    void Release(int count = 1);
    // The messages in flight and waiting.
    int GetCount() const { return m_inFlight + m_waiting; }
    int GetWaiting() const { return m_waiting; }
    // Frees everything waiting and forgets the slots (the workers are down).
    void Clear();

private:
    std::unordered_map<std::uint64_t, std::deque<std::unique_ptr<Job>>> m_queues;
    std::deque<std::uint64_t> m_turns;       // sources with messages waiting, in turn
    int m_inFlight = 0;
    int m_waiting = 0;
};
