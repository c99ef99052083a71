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
// goes to the next source in turn. A source with a long backlog (one sending
// faster than it is served) holds at most kBackloggedSlots, so that its
// results never fill the receive thread's queue and the server thread's
// ahead of another source's message: one source sending as fast as it can
// then holds another's message back by a turn and those few results,
// instead of by every slot or by all it has sent. A source that keeps up
// uses any free slot. Messages of one source keep their order; while nothing
// waits, they go straight through. Server thread only.
class CQuorSocketRecvShareSIP {
public:
    using Job = CQuorSocketRecvJobSIP;
    static constexpr int kSlots = 16;
    // Waiting messages past which a source counts as backlogged, and the
    // slots it may hold then.
    static constexpr int kBacklog = 256;
    static constexpr int kBackloggedSlots = 1;
    // Messages one source may have waiting; past them its newest are
    // dropped, so a flood never fills the room the others wait in.
    static constexpr int kSourceWaiting = 4096;

    // Takes a slot for a message of source that may go at once: a slot is
    // free and nothing of its own or of a source in turn waits.
    bool TakeSlot(std::uint64_t source);
    // A message that found no slot waits in the queue of its source; false,
    // the job handed back, when that source already has kSourceWaiting waiting.
    bool Queue(std::uint64_t source, std::unique_ptr<Job>& job);
    // Whether a message of source would be refused now (its queue is full):
    // decided before the message is copied.
    bool IsSourceFull(std::uint64_t source) const;
    // The next waiting message, taking a free slot for it; the sources below
    // their slots take turns. Null when no slot is free or nothing may go.
    std::unique_ptr<Job> Next();
    // A message of source whose result was dispatched, or lost, gives its
    // slot back (an unknown source only the shared count).
    void Release(std::uint64_t source);
    // The messages in flight and waiting.
    int GetCount() const { return m_inFlight + m_waiting; }
    int GetWaiting() const { return m_waiting; }
    int GetInFlight() const { return m_inFlight; }
    // Frees everything waiting and forgets the slots (the workers are down).
    void Clear();

private:
    struct Source {
        std::deque<std::unique_ptr<Job>> waiting;
        int inFlight = 0;
        bool inTurn = false;
    };
    // Puts the source in turn when it has a message waiting and a slot of its own.
    void Offer(std::uint64_t source, Source& s);
    static int SlotsOf(const Source& s)
    {
        return static_cast<int>(s.waiting.size()) > kBacklog ? kBackloggedSlots : kSlots;
    }

    // Sources with messages waiting or in flight; the others are forgotten.
    std::unordered_map<std::uint64_t, Source> m_sources;
    std::deque<std::uint64_t> m_turns;           // sources that may send their next, in turn
    int m_inFlight = 0;
    int m_waiting = 0;
};
