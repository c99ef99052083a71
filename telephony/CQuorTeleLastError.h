#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"

// The last error every server object keeps, and the one rule of taking it
// from the engine.
class CQuorTeleLastError {
public:
    std::int32_t GetLastError() const { return m_lastError; }

protected:
    // The engine's result; when it is the operation's failure value the
    // engine's error number becomes ours.
    bool Forwarded(bool ok);
    std::uint32_t Forwarded(std::uint32_t id);
    CQuorString Forwarded(CQuorString text);
    void TakeEngineError();

    std::int32_t m_lastError = 0;
};
