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

// Attaches the task and runs its open call on the worker, which fills in
// args.result. On any failure the task is left detached and false returned.
template <class OpenArgs>
bool OpenRecordTask(CQuorThreadPoolUILib& task, OpenArgs& args)
{
    if (!task.Attach())
        return false;
    if (!task.PostCall(RecordTaskCalls::kOpen, &args, 0, true) || !args.result) {
        task.Detach();
        return false;
    }
    return true;
}

// Runs a posted write on the worker's writer and frees its copies; a write
// arriving without a writer is dropped. False when id is no write call.
template <class Writer>
bool RunRecordWrite(int id, void* p1, Writer* writer)
{
    switch (id) {
    case RecordTaskCalls::kWriteOne: {
        std::unique_ptr<CRecordLegs> legs(static_cast<CRecordLegs*>(p1));
        if (writer)
            writer->WriteOne(legs->received.GetData(), legs->received.GetLength());
        return true;
    }
    case RecordTaskCalls::kWriteLegs: {
        std::unique_ptr<CRecordLegs> legs(static_cast<CRecordLegs*>(p1));
        if (writer)
            writer->WriteLegs(legs->received.GetData(), legs->sent.GetData(),
                              legs->received.GetLength());
        return true;
    }
    default:
        return false;
    }
}
