#pragma once
#include <memory>

#include "runtime/CQuorThreadPoolUILib.h"

class CWaveFileWriteALL;

// A recording into a WAV file, written on a worker of "xRecordFilePoolThreadUI".
// The owner (a call's media thread or the SIP server thread) hands over
// copies only; the writer lives on the worker. The owner's calls must not
// overlap, and none may come from a worker of the record-file row.
class CRecordFileThread : public CQuorThreadPoolUILib {
public:
    CRecordFileThread();
    ~CRecordFileThread() override;                  // closes first

    // Attaches to a worker and opens the writer of the type on the file
    // there (see CWaveFileWriteALL::Open). On any failure the task is left
    // detached and false returned.
    bool OpenFileRecording(const char* fileName, int type);
    // Copies length bytes of each direction and posts them without waiting;
    // false when the post failed and the audio was dropped.
    bool WriteLegs(const void* received, const void* sent, int length);
    // Detaches; every write posted before it is in the file by then.
    void Close();

protected:
    void OnAttach() override;
    void OnDetach() override;
    void OnCall(int id, void* p1, std::intptr_t p2) override;

private:
    struct Holder;
    std::unique_ptr<Holder> m_holder;               // worker only
};
