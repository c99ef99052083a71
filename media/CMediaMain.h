#pragma once
#include <cstdint>

#include "media/CMediaRunnableUI.h"
#include "media/CPortPoolRTP.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorTimerTickLib.h"

class CCallPoolRTP;
class CMediaLayerLib;
class CMediaThread;
class CMediaWave;
class CQuorDataBlock;

// The window timers of the media manager, by id.
class CMediaMainTick : public CQuorTimerTickLib {
public:
    // The RTP inactivity check; the SIP server core starts it with its own
    // period and kills it to switch the check off.
    static constexpr unsigned kTimerInactivity = 102;
    // The sweep that frees retired call objects.
    static constexpr unsigned kTimerRetire = 103;
    static constexpr int kRetireMs = 10000;

protected:
    void OnTimerTick(unsigned int id) override;
    virtual void OnInactivityTick() = 0;
    virtual void OnRetireTick() = 0;
};

// The one media manager of the process: the registry of call media objects
// and their RTP ports, the wave cache, the media threads and the choice of
// one for a new call, the event poster that brings the media threads'
// events back, and the two timers. Everything here belongs to the thread
// that called Initialize (the SIP server thread); the media threads reach it
// only by posting events.
class CMediaMain : public CMediaMainTick, public CMediaEventTarget {
public:
    static constexpr int kMaxBinds = 2000;
    static constexpr int kErrorSocket = 200;
    static constexpr int kErrorPoster = 202;
    static constexpr int kErrorThread = 203;
    static constexpr int kErrorNotStarted = 211;

    explicit CMediaMain(CMediaLayerLib* owner);
    CMediaMain(const CMediaMain&) = delete;
    CMediaMain& operator=(const CMediaMain&) = delete;
    ~CMediaMain() override;                      // UnInitialize first

    // The process-wide manager: the last one built that still lives.
    static CMediaMain* Instance();

    bool Initialize();
    void UnInitialize();
    bool IsInitialized() const { return m_initialized; }

    int GetLastErrorCode() const { return m_lastError; }
    void SetLastErrorCode(int code) { m_lastError = code; }

    // The media listen IP and the port pool's start: -1 rebuilds the pool
    // shuffled, any other start ascending from that port. True.
    bool SetNetworkMediaRTP(const char* listenIP, int startPort);
    const CQuorString& GetMediaListenIP() const { return m_listenIP; }
    CPortPoolRTP& GetPortPool() { return m_portPool; }

    // --- registry

    // A new call object among the live calls; unless unbound, bound to a
    // media thread. Null with 203 when no thread can take it (the object is
    // retired).
    CCallPoolRTP* CreateCall(int callId, bool unbound);
    // Detaches a bound call (waited), returns its port, closes its socket
    // and moves it from the live calls to the retire list.
    void RetireCall(CCallPoolRTP* call);
    bool IsLiveCall(const CCallPoolRTP* call) const;
    int GetLiveCallCount() const { return static_cast<int>(m_live.GetCount()); }
    int GetRetiredCount() const { return static_cast<int>(m_retired.GetCount()); }
    // Frees every retired object (timer 103).
    void SweepRetired();
    // Runs every live call's inactivity check (timer 102).
    void RunInactivityChecks();

    // Binds the call's socket on a port of the pool, or gives the port it
    // has; a bound call then receives on its media thread. False with 200.
    bool OpenMediaPort(CCallPoolRTP* call, int& port);
    // The recording of the call ends: its tasks are closed and freed; a
    // memory recording's image goes to the owner. Nothing without one.
    void StopRecording(CCallPoolRTP* call, bool report);
    bool StartRecording(const char* fileName, CCallPoolRTP* call, int chunkSize, int type);
    bool LinkCalls(CCallPoolRTP* recorded, CCallPoolRTP* session);

    // Posts operation code to the call's media thread (waiting for the waited
    // ones). False when the call is not bound or the post failed; a posted
    // record is then still the caller's.
    bool PostToCall(CCallPoolRTP* call, int code, void* p1, std::intptr_t p2);

    // --- media threads

    // The thread for a new call (the first serving 200 or fewer, else a new
    // one while fewer than the maximum run, else the least loaded).
    CMediaThread* ChooseMediaThread();
    int GetMediaThreadCount() const { return static_cast<int>(m_threads.GetCount()); }
    CMediaThread* GetMediaThread(int i) const;
    int GetMaxMediaThreads() const { return m_maxThreads; }
    // For tests: fewer threads than processors (Initialize sets the count).
    void SetMaxMediaThreads(int n) { m_maxThreads = n < 1 ? 1 : n; }
    int GetLastThreadError() const { return m_lastThreadError; }

    // --- wave cache

    // Null with the loader's error as the cache's last load error and this
    // manager's last error.
    CMediaWave* LoadWave(const char* fileName, const CQuorDataBlock& memory);
    // Marks the wave; frees it at once when nobody plays it (freed true).
    // False for a wave that is not in the cache.
    bool UnloadWave(CMediaWave* wave, bool& freed);
    bool IsCachedWave(const CMediaWave* wave) const;
    int GetWaveCount() const { return static_cast<int>(m_waves.GetCount()); }
    int GetWaveLoadError() const { return m_waveLoadError; }
    // A failed wave operation: the cache's last load error becomes the last error.
    void TakeWaveLoadError() { m_lastError = m_waveLoadError; }

    void OnMediaEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record) override;

protected:
    void OnInactivityTick() override { RunInactivityChecks(); }
    void OnRetireTick() override { SweepRetired(); }

private:
    using Key = std::uintptr_t;
    template <class T>
    static Key KeyOf(const T* p) { return reinterpret_cast<Key>(p); }

    void StopMediaThreads();
    // The wave loses a user; freed, with the owner told, once it is marked
    // and has none left.
    void ReleaseWaveUser(CMediaWave* wave);
    void FreeWave(CMediaWave* wave);
    void DeleteCall(CCallPoolRTP* call);
    void ForgetLinks(CCallPoolRTP* call);

    int m_lastError = 0;
    CPortPoolRTP m_portPool;
    CQuorHash<Key, CCallPoolRTP*> m_live;
    CQuorList<CCallPoolRTP*> m_retired;
    CQuorHash<Key, CMediaWave*> m_waves;
    int m_waveLoadError = 0;
    CQuorString m_listenIP;
    CMediaLayerLib* m_owner;
    CMediaRunnableUI m_poster;
    // The media threads in creation order, owned.
    CQuorList<CMediaThread*> m_threads;
    int m_lastThreadError = 0;
    int m_maxThreads = 1;
    bool m_initialized = false;
};
