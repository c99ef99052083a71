/*
 * Builds heap records for Send commands; null bytes or a length of 0 or less still give a record,
 * with null data and length 0.
 */
#include "net/CQuorSocketSysCommand.h"

#include <cstring>

std::unique_ptr<CQuorSocketSysCommand> CQuorSocketSysCommand::MakeSend(const char* bytes, int length)
{
    auto record = std::make_unique<CQuorSocketSysCommand>(kSend);
    if (length > 0 && bytes) {
        record->data = std::make_unique<char[]>(static_cast<std::size_t>(length));
        std::memcpy(record->data.get(), bytes, static_cast<std::size_t>(length));
        record->length = length;
    }
    return record;
}
