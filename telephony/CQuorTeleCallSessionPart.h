#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"

class CQuorTeleCallSessionSIP;

// What all parts share: their place in the manager and their last error.
// The first part built on a thread makes the manager; the first destroyed
// takes it down, so the others find none from then on and their operations
// fail with 212.
class CQuorTeleCallSessionPart : public CQuorTeleCallSessionRoot {
public:
    CQuorTeleCallSessionPart(const CQuorTeleCallSessionPart&) = delete;
    CQuorTeleCallSessionPart& operator=(const CQuorTeleCallSessionPart&) = delete;

    std::int32_t GetLastError() const { return m_lastError; }

protected:
    explicit CQuorTeleCallSessionPart(CallSessionPart index);
    ~CQuorTeleCallSessionPart() override;

    // The thread's manager; null (with 212 in the last error) when gone.
    CQuorTeleCallSessionSIP* Manager();
    // The manager's result; its error number becomes ours on failure.
    bool Took(bool ok);
    std::uint32_t Took(std::uint32_t id);
    std::int32_t Took(std::int32_t number);
    CQuorString Took(CQuorString text);

    std::int32_t m_lastError = 0;
};
