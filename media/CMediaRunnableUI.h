#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"

class CCallPoolRTP;
class CMediaWave;

// What a media event carries back to the thread that drives the engine.
class CMediaRunnableDataUI : public CQuorRunnableNodeUI {
public:
    CMediaWave* wave = nullptr;
    CCallPoolRTP* call = nullptr;
    int number = 0;
    CQuorString text;
    int kind = 0;
};

// Receives the media events on the thread the poster is attached to (the
// SIP server thread); the media manager implements it.
class CMediaEventTarget {
public:
    virtual ~CMediaEventTarget() = default;
    // record may be null (event 103, 109). Called with no lock held; the
    // record is deleted after it returns.
    virtual void OnMediaEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record) = 0;
};

// The event poster of the media engine: media threads post numbered events
// through it to the thread that attached it. There is one per process,
// reached through Instance(), as the call objects and media threads have no
// other way to the manager.
class CMediaRunnableUI : public CQuorRunnableUILib {
public:
    static constexpr int kPlayWaveDone = 101;
    static constexpr int kDigitDetected = 102;
    static constexpr int kAudioLost = 103;
    static constexpr int kWaveReleased = 109;
    static constexpr int kCallMediaError = 110;
    static constexpr int kWaveWrapped = 112;

    explicit CMediaRunnableUI(CMediaEventTarget* target = nullptr) : m_target(target) {}
    ~CMediaRunnableUI() override;                // detaches; stops being the instance

    void SetTarget(CMediaEventTarget* target) { m_target = target; }

    // The process-wide poster; null when none is set. The owner stops every
    // media thread before it clears or destroys the instance.
    static void SetInstance(CMediaRunnableUI* poster);
    static CMediaRunnableUI* Instance();

    // Posts through the instance. False, with the record deleted, when there
    // is none or the post fails.
    static bool PostEvent(int code, void* p1, std::intptr_t p2, CMediaRunnableDataUI* record);

    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

private:
    CMediaEventTarget* m_target;
    static std::atomic<CMediaRunnableUI*> s_instance;
};
