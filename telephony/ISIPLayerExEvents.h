#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "telephony/SIPLayerExEventTable.h"

// Deliveries of the event records, one per event code: the PBX implementation
// object implements them and raises its owner's event operation; tests record
// them. Called on the event window's thread, one record at a time; texts and
// the buffer are valid for the duration of the call.
class ISIPLayerExEvents {
public:
    virtual ~ISIPLayerExEvents() = default;

#define QUOR_TELE_EVENT_SLOT(name, code, queue, form, params, args, fields, up, pbx) virtual void On##name params = 0;
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_EVENT_SLOT)
#undef QUOR_TELE_EVENT_SLOT
    virtual void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& buffer) = 0;   // 152
};
