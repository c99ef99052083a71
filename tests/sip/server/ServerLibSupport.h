#pragma once
// The library object's test side: a subclass that logs every event it
// hears, with the thread each one arrived on.
#include <functional>
#include <memory>
#include <string>

#include "sip/server/CQuorServerLibSIP.h"
#include "sip/server/CQuorServerMainSIP.h"
#include "tests/sip/server/LoggingSinkSupport.h"

namespace quor_test {

class LoggingServerLib : public LoggingSink<CQuorServerLibSIP> {
public:
    LoggingServerLib() = default;
    // Over a server-thread object of the test's own.
    explicit LoggingServerLib(std::unique_ptr<CQuorServerMainSIP> main)
        : LoggingSink<CQuorServerLibSIP>(std::move(main))
    {
    }
    using CQuorServerLibSIP::GetServerThread;

protected:
    void OnHoldCallTimeout(std::uint32_t a, int b, const char* c) override { Log("OnHoldCallTimeout", a, b, c); }
    void OnUnHoldCallTimeout(std::uint32_t a, int b, const char* c) override { Log("OnUnHoldCallTimeout", a, b, c); }
};

}  // namespace quor_test
