#pragma once
#include <memory>

#include "runtime/CQuorThreadPoolUILib.h"

class CQuorDataBlock;
class CWaveMemWriteALL;

// A recording into a WAV image in memory, written on a worker of
// "xRecordMemPoolThreadUI". The owner hands over copies only; the writer
// lives on the worker. The owner's calls must not overlap, and none may come
// from a worker of the record-memory row.
class CRecordMemThread : public CQuorThreadPoolUILib {
public:
    CRecordMemThread();
    ~CRecordMemThread() override;                   // closes first

    // Attaches to a worker and opens a fresh image of the type there. On
    // failure the task is left detached and false returned.
    bool OpenMemoryRecording(int type);
    // Copies length bytes of each direction and posts them without waiting;
    // false when the post failed and the audio was dropped.
    bool WriteLegs(const void* received, const void* sent, int length);
    // A copy of the image with every write posted before it, tagged with the
    // recording type; false when no image is open. Take it before Close: the
    // image goes with the task's worker binding.
    bool TakeImage(CQuorDataBlock& out);
    void Close();

protected:
    void OnAttach() override;
    void OnDetach() override;
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    struct Holder;
    std::unique_ptr<Holder> m_holder;               // worker only
};
