#pragma once
#include <atomic>

class CMediaWave;

// A media thread's record of one wave that its calls play: the calls' items
// hold it by pointer and count themselves in users. The thread deletes the
// entry (never the wave) once users is 0 or less.
struct CMediaWaveEntry {
    explicit CMediaWaveEntry(CMediaWave* w) : wave(w) {}
    CMediaWaveEntry(const CMediaWaveEntry&) = delete;
    CMediaWaveEntry& operator=(const CMediaWaveEntry&) = delete;

    CMediaWave* const wave;
    std::atomic<int> users{0};
};
