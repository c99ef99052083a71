#pragma once
// A server event receiver for tests that writes every event it hears into
// its log, on the thread it arrives on. One sink serves both receivers of
// server events: the event poster and the library object.
#include <cstdint>
#include <functional>

#include "runtime/CQuorDataBlock.h"
#include "sip/server/QuorServerEventsSIP.h"
#include "tests/sip/server/EventTextSupport.h"

namespace quor_test {

template <class Base>
class LoggingSink : public Base {
public:
    using Base::Base;
    EventLog log;
    std::function<void()> onEvent;               // runs after each logged event

protected:
    template <class... A>
    void Log(const char* name, const A&... args)
    {
        log.Add(name, args...);
        if (onEvent)
            onEvent();
    }
#define QUOR_TEST_LOG_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                           \
    void On##name params override { Log("On" #name QUOR_EVENT_TAIL args); }
    QUOR_SIP_SERVER_EVENTS(QUOR_TEST_LOG_EVENT)
#undef QUOR_TEST_LOG_EVENT
};

}  // namespace quor_test
