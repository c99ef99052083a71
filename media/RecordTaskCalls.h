#pragma once
#include <memory>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorThreadPoolUILib.h"

// The calls a recording task runs on its worker.
namespace RecordTaskCalls {

constexpr int kOpen = 101;        // p1: the task's open arguments, posted with wait
constexpr int kWriteOne = 103;    // p1: a heap CRecordLegs (received block only); never posted
constexpr int kWriteLegs = 104;   // p1: a heap CRecordLegs, freed by the worker
constexpr int kTakeImage = 105;   // p1: the task's image arguments, posted with wait

} // namespace RecordTaskCalls

// Copies of one hand-off of both directions, owned by the call until the
// worker has written them.
struct CRecordLegs {
    CQuorDataBlock received;
    CQuorDataBlock sent;
};

// Copies both directions and posts them to the task's worker without
// waiting. False, nothing posted, for empty input or a detached task.
inline bool PostRecordLegs(CQuorThreadPoolUILib& task, const void* received, const void* sent, int length)
{
    if (!received || !sent || length <= 0 || !task.IsAttached())
        return false;
    auto legs = std::make_unique<CRecordLegs>();
    legs->received.Assign(received, length);
    legs->sent.Assign(sent, length);
    if (!task.PostCall(RecordTaskCalls::kWriteLegs, legs.get(), 0, false))
        return false;
    legs.release();   // the worker frees it
    return true;
}
