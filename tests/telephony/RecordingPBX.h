/*
 * Overrides event operations of the PBX library object so that each becomes one text line handed
 * to Record, which a derived class must supply. Some overrides are expanded from the SIP layer's
 * event table, picked by its pbx column; those written out at the end cover events the expansion
 * does not produce. Record runs inside the event call, on the thread that raised it.
 */
#pragma once
// One recording event operation per event of the PBX library object, in the
// delivery format of the event-record tests: "Name(arg|arg|...)".
#include <functional>
#include <string>

#include "telephony/CQuorServerLibPBX.h"
#include "tests/telephony/RecordFormat.h"

namespace quor_test {

class RecordingPBX : public CQuorServerLibPBX {
public:
    using CQuorServerLibPBX::CQuorServerLibPBX;
    ~RecordingPBX() override = default;

protected:
    virtual void Record(const std::string& call) = 0;

public:
    // The owner's event operations of the Pass and Hand rows, generated from
    // the SIP layer's event table, then the others.
#define QUOR_TEST_RECORD_PBX_Pass(name, params, args)                                                                  \
    void On##name params override { Record(RecordFormat::Call("On" #name QUOR_EVENT_TAIL args)); }
#define QUOR_TEST_RECORD_PBX_Hand QUOR_TEST_RECORD_PBX_Pass
#define QUOR_TEST_RECORD_PBX_Other(name, params, args)
// The pbx column is pasted onto the macro name, so a row marked Other expands to nothing, and a
// new column value without a macro of its own here stops the build.
#define QUOR_TEST_RECORD_PBX(name, code, queue, form, params, args, fields, up, pbx)                                   \
    QUOR_TEST_RECORD_PBX_##pbx(name, params, args)
    QUOR_SIP_LAYER_EVENTS(QUOR_TEST_RECORD_PBX)
#undef QUOR_TEST_RECORD_PBX
#undef QUOR_TEST_RECORD_PBX_Other
#undef QUOR_TEST_RECORD_PBX_Hand
#undef QUOR_TEST_RECORD_PBX_Pass
    void OnCallSessionCreated(std::uint32_t sessionId, std::int32_t reasonCode) override
    {
        Record(RecordFormat::Call("OnCallSessionCreated", sessionId, reasonCode));
    }
    void OnDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(RecordFormat::Call("OnDialToneStarted", sessionId, leg, waveId));
    }
    void OnDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(RecordFormat::Call("OnDialToneStopped", sessionId, leg, waveId));
    }
    void OnPlayWaveDone(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override
    {
        Record(RecordFormat::Call("OnPlayWaveDone", sessionId, leg, waveId));
    }
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) override
    {
        // The length goes in as a ready-made text, so 320 bytes end the line with len=320.
        Record(RecordFormat::Call("OnRecordedWave", sessionId, leg, "len=" + std::to_string(buffer.GetLength())));
    }
    void OnLastError(std::int32_t errorCode, const char* errorMsg) override
    {
        // A null errorMsg is written as (null): code 7 without a text gives OnLastError(7|(null)).
        Record(RecordFormat::Call("OnLastError", errorCode, errorMsg));
    }
};

} // namespace quor_test
