#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CLineReg.h"

// The registrations of the server's lines at their outside servers, by
// Call-ID (for the responses) and by line id (for the operations), with the
// seconds count their timings read. Owns the registrations. SIP server
// thread only.
class CLineRegPool {
public:
    static constexpr std::uint32_t kBuckets = 1024;
    static constexpr int kErrorRegister = 218;        // "Unable to create SIP REGISTER request"
    static constexpr int kErrorUnRegister = 219;      // "Unable to create SIP UN-REGISTER request"
    static constexpr int kErrorNotRegistered = 242;   // "Line is not registered"

    CLineRegPool();
    ~CLineRegPool() { Clear(); }
    CLineRegPool(const CLineRegPool&) = delete;
    CLineRegPool& operator=(const CLineRegPool&) = delete;

    // Replaces any registration of the line with a new one and sends its
    // first REGISTER to the server address that prepared carries. False with
    // 218 when the address-of-record does not parse.
    bool Register(std::uint32_t lineId, int expiry, const char* login, const char* password,
                  const char* addressOfRecord, const CMsgSIP& prepared);
    // The un-REGISTER of the line's registration; false with 242 when the
    // line has none, 219 when it cannot be built.
    bool UnRegister(std::uint32_t lineId, const char* login, const char* password, const char* addressOfRecord,
                    const CMsgSIP& prepared);
    // Deletes the line's registration, sending nothing. Not from inside one
    // of that registration's events.
    void Remove(std::uint32_t lineId);
    void Clear();

    // A REGISTER response; false when no registration has its Call-ID.
    bool OnResponse(const CMsgSIP& response);
    // Tick 201 (every 2 s): every registration's timing at the current
    // seconds count, which then grows by 2.
    void Tick();
    // Tick 202 (every 10 s): keep-alives of the registered lines.
    void KeepAlive();

    int GetLastError() const { return m_lastError; }
    std::int64_t GetSeconds() const { return m_seconds; }
    CLineReg* Find(std::uint32_t lineId) const { return m_byLine.Lookup(lineId); }
    std::uint32_t GetCount() const { return m_byLine.GetCount(); }

private:
    CQuorHash<CQuorString, CLineReg*> m_byCallId;
    CQuorHash<std::uint32_t, CLineReg*> m_byLine;     // owns
    std::int64_t m_seconds = 0;
    int m_lastError = 0;
};
