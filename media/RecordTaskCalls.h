#pragma once
#include "runtime/CQuorDataBlock.h"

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
