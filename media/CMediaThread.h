#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "media/CMediaListDTMF.h"
#include "media/CMediaThreadTick.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorThreadUILib.h"

class CCallPoolRTP;
class CMediaWave;
struct CMediaWaveEntry;

// A thread that carries the audio of up to a few hundred calls: their
// sockets and pipes complete on it, its tick paces what they send, and it
// runs the numbered operations (MediaOp) that the engine's thread posts for
// them. Nothing of a bound call is touched anywhere else.
class CMediaThread : public CQuorThreadUILib {
public:
    static constexpr const char* kThreadName = "xMediaThread";
    // A thread takes new calls while it serves this many or fewer.
    static constexpr int kCallsPerThread = 200;

    CMediaThread();
    ~CMediaThread() override;                    // stops the thread

    // A new started thread "xMediaThread" at the highest priority, with the
    // queued-post queue; null when it cannot start.
    static CMediaThread* StartMediaThread();

    // The thread for a new call: the first of threads (in order) serving
    // kCallsPerThread or fewer; else a new one, appended, while there are
    // fewer than maxThreads; else the least loaded (the first among equals).
    // When a new one cannot start, *lastError is 203 and the first is chosen.
    // Null only for an empty list that cannot grow. Engine thread only.
    static CMediaThread* ChooseThread(CQuorList<CMediaThread*>& threads, int maxThreads, int* lastError);

    // Posts an operation through the queued-post queue, waiting for the
    // waited ones (MediaOp::IsWaited). False when the post failed: the
    // caller still owns a posted record.
    bool PostOperation(int code, void* p1, std::intptr_t p2);

    // Calls on this thread's tick list, as of its last attach or detach.
    int GetCallCount() const { return m_callCount.load(std::memory_order_relaxed); }

    // The clock of the ticks of threads started after this call (null: the
    // system's); for tests.
    static void SetTickClockForTest(CMediaThreadTick::Clock clock);

    // --- on this thread

    // One 10 ms step of every wave, DTMF and queued PCM of this thread's calls.
    void RunTickStep(std::uint64_t counter);
    CMediaThreadTick* GetTick() const { return m_tick.get(); }
    int GetWaveEntryCount() const { return static_cast<int>(m_waveEntries.GetCount()); }

protected:
    void OnThreadStart() override;
    void OnThreadEnd() override;
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    void Dispatch(int id, void* p1, std::intptr_t p2);
    void AttachCall(CCallPoolRTP* call);
    void DetachCall(CCallPoolRTP* call);
    void LinkCall(CCallPoolRTP* recorded, CCallPoolRTP* session);
    // Operation 120 without a recorded call: the session call leaves this
    // thread, its socket detached and closed (still counted open, so that
    // the engine's thread can bind it again).
    void ReleaseSessionCall(CCallPoolRTP* session);
    // Off the tick, DTMF and playing lists, its waves stopped.
    void TakeOffLists(CCallPoolRTP* call);
    void Refresh();
    CMediaWaveEntry* FindEntry(CMediaWave* wave) const;
    CMediaWaveEntry* FindOrCreateEntry(CMediaWave* wave);
    void DropIdleEntries();
    void LeavePlayingIfIdle(CCallPoolRTP* call);

    using Key = std::uintptr_t;
    template <class T>
    static Key KeyOf(const T* p) { return reinterpret_cast<Key>(p); }

    std::atomic<int> m_callCount{0};
    CQuorHash<Key, CMediaWaveEntry*> m_waveEntries;
    CQuorHash<Key, CCallPoolRTP*> m_playing;
    std::unique_ptr<CMediaListDTMF> m_dtmf;
    std::unique_ptr<CMediaThreadTick> m_tick;
    CQuorList<CCallPoolRTP*> m_calls;

    static std::atomic<CMediaThreadTick::Clock> s_clock;
};
