#pragma once
#include <cstdint>

#include "runtime/CQuorList.h"

class CEventSendDTMF;

// The calls of one media thread that send DTMF or priming silence, stepped
// once per 10 ms tick step. Belongs to the media thread; no locks.
class CMediaListDTMF {
public:
    static constexpr int kStepBytes = 160;

    CMediaListDTMF() = default;
    CMediaListDTMF(const CMediaListDTMF&) = delete;
    CMediaListDTMF& operator=(const CMediaListDTMF&) = delete;
    // Lets every remaining call go.
    ~CMediaListDTMF();

    // Appends the call unless it is on this list already; a call on another
    // list moves here.
    void Add(CEventSendDTMF* call);
    void Remove(CEventSendDTMF* call);
    bool Contains(const CEventSendDTMF* call) const;

    // One step: every call in list order, then the counter moves 160 on.
    // A call with neither steps nor priming left leaves the list.
    //
    // Priming runs on every second step, those whose counter is a multiple
    // of 320, for every call alike: a phase shared by all calls would give a
    // second call only the other steps, so that it never primed and never
    // left the list.
    void Step();

    std::uint64_t GetCounter() const { return m_counter; }
    std::int64_t GetCount() const { return m_calls.GetCount(); }

private:
    CQuorList<CEventSendDTMF*> m_calls;
    std::uint64_t m_counter = 0;
};
