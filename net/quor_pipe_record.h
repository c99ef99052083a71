#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/CQuorAsyncLibIOCP.h"

// The message records of both pipe ends (QuorPipeSIP and QuorPipeWebRTC
// each have their own CDataPipeAsyncIOCP of the same layout) go through the
// completion port the same way.
namespace QuorPipeIOCP {

// A write record holding a copy of one message; nullptr for no data, an
// empty message or one larger than a record's buffer.
template <class Record>
std::unique_ptr<Record> CopyPipeMessage(const char* data, int len)
{
    if (!data || len <= 0 || len > Record::kBufferSize)
        return nullptr;
    auto record = std::make_unique<Record>();
    std::memcpy(record->buffer, data, static_cast<std::size_t>(len));
    record->length = len;
    return record;
}

// Points the operation at the record's buffer: a read record's length is the
// whole buffer, a write record's the message it holds.
template <class Record>
void PointAtPipeRecord(QuorAsyncIOCP::CAsyncDataIOCP* data, Record* record)
{
    data->buffer = record->buffer;
    data->length = static_cast<std::uint32_t>(record->length);
}

}  // namespace QuorPipeIOCP
