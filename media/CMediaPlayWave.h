#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"

class CMediaWave;
struct CMediaWaveEntry;

// One wave on one call: where it plays, whether it loops, how loud.
struct CPlayWaveItem {
    CMediaWaveEntry* entry;
    bool loop;
    bool playing;
    bool wrapped;      // went back to the start since the last report
    int position;      // bytes, a multiple of 160; -1 once ended
    int volume;        // -100..100, 0 = unchanged
};

// The waves a call plays. Every 10 ms step they make one 160-byte block of
// audio: in replace mode (0) the waves are the call's audio and what arrives
// on the pipe pauses; in mix mode (1) they are mixed into the pipe's audio.
// One wave alone at volume 0 in replace mode sends the wave's own encoded
// frames, made once per wave, instead of encoding per call.
//
// Everything runs on the call's media thread. The slots are called with no
// lock held; an item is taken out before its removal is reported. Slots must
// not call back into Play, Stop or Tick.
class CMediaPlayWave {
public:
    static constexpr int kBlockBytes = 160;
    static constexpr int kBlockSamples = kBlockBytes / 2;
    static constexpr int kModeReplace = 0;
    static constexpr int kModeMix = 1;

    CMediaPlayWave();
    CMediaPlayWave(const CMediaPlayWave&) = delete;
    CMediaPlayWave& operator=(const CMediaPlayWave&) = delete;
    // Items left are dropped without reports; their entries lose their users.
    virtual ~CMediaPlayWave();

    // Starts or restarts the entry's wave: a new item (the entry gains a user)
    // with this loop flag, or the existing one with its own. Its position is
    // start rounded down to a multiple of 160, and 0 when start is negative
    // or not inside the wave. False for an entry without a wave.
    bool PlayWave(CMediaWaveEntry* entry, bool loop, int start);
    // Removes the entry's item, or every item when entry is null; each goes
    // through ReportWaveStopped. Returns the number removed.
    int StopWave(CMediaWaveEntry* entry);
    void RewindWave(CMediaWaveEntry* entry);
    // v clamped to -100..100.
    void SetWaveVolume(CMediaWaveEntry* entry, int v);
    void SetPlayMode(int mode) { m_playMode = mode; }

    // One 10 ms step of the list.
    void TickPlayWave();

    int GetPlayMode() const { return m_playMode; }
    bool IsPlayingWaves() const { return m_playing; }
    int GetItemCount() const { return static_cast<int>(m_items.GetCount()); }
    const CPlayWaveItem* FindItem(const CMediaWaveEntry* entry) const;

    // The gain of volume v: 1.041^v above 0, (v + 100) / 100 below, 0 at -100.
    static double VolumeFactor(int v);
    // Samples scaled by the volume's gain, clamped to 16 bits and rounded
    // half away from zero; volume 0 copies. in and out may be the same.
    static void ScalePcm(const std::int16_t* in, std::int16_t* out, int samples, int volume);

protected:
    // Filled by CCallPlayWave.
    // The wave's own frame for this step of the single item, when one is due.
    virtual void SendNextEncodedFrame(CPlayWaveItem& item) = 0;
    virtual void OutputBlockReplace(const std::int16_t* pcm, int bytes) = 0;
    virtual void OutputBlockMix(const std::int16_t* pcm, int bytes) = 0;
    // The first wave started (true) or the last one went (false).
    virtual void PlayingChanged(bool playing, int mode) = 0;

    // The call's: the item played to its end (event 101) or went back to the
    // start (event 112), or it was stopped (release check, event 109).
    virtual void ReportWaveRemoved(CMediaWave* wave) = 0;
    virtual void ReportWaveWrapped(CMediaWave* wave) = 0;
    virtual void ReportWaveStopped(CMediaWave* wave) = 0;

    // Takes the item's next block into out (kBlockSamples samples, scaled by
    // its volume) and moves it on; false when it has ended.
    static bool TakeBlock(CPlayWaveItem& item, std::int16_t* out);
    // Moves the item on by one block without reading it; false when it had
    // ended already.
    static bool AdvanceBlock(CPlayWaveItem& item);

private:
    using Key = std::uintptr_t;
    static Key KeyOf(const CMediaWaveEntry* entry) { return reinterpret_cast<Key>(entry); }
    void RemoveItem(CPlayWaveItem* item);
    // Removal by the tick: reported as played out.
    void EndItem(CPlayWaveItem* item);
    void ReportWrap(CPlayWaveItem& item);

    CQuorHash<Key, CPlayWaveItem*> m_items;
    int m_playMode = kModeReplace;
    bool m_playing = false;
};
