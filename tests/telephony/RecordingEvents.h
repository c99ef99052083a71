/*
 * Turns the delivery of each event in the SIP layer's table into one text line: a generated
 * override formats its arguments and passes the line to Record, which a derived class supplies.
 */
#pragma once
// One recording delivery per event code, generated from the event table.
#include <string>

#include "telephony/ISIPLayerExEvents.h"
#include "tests/telephony/RecordFormat.h"

namespace quor_test {

class RecordingEventsBase : public ISIPLayerExEvents {
protected:
    virtual void Record(const std::string& call) = 0;
    template <class... A>
    void RecordCall(const char* name, const A&... args)
    {
        Record(RecordFormat::Call(name, args...));
    }

public:
#define QUOR_TEST_RECORD_EVENT(name, code, queue, form, params, args, fields, up, pbx)                                 \
    void On##name params override { RecordCall("On" #name QUOR_EVENT_TAIL args); }
    QUOR_SIP_LAYER_EVENTS(QUOR_TEST_RECORD_EVENT)
#undef QUOR_TEST_RECORD_EVENT
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) override
    {
        // The audio is reduced to its length: 320 bytes for session 5, leg 1 give
        // OnRecordedWave(5|1|len=320).
        Record(std::string("OnRecordedWave(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               "len=" + std::to_string(buffer.GetLength()) + ")");
    }
};

}   // namespace quor_test
