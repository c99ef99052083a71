#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/SIPLayerExEventTable.h"

// Event codes of the SIP layer's event records.
enum class SIPLayerExEvent : std::int32_t {
    EvtRunCallback = 100,
    EvtCallSessionClosing = 109,
    EvtRecordedWave = 152,
#define QUOR_TELE_EVENT_CODE(name, code, queue, form, params, args, fields, up, pbx) Evt##name = code,
    QUOR_SIP_LAYER_EVENTS(QUOR_TELE_EVENT_CODE)
#undef QUOR_TELE_EVENT_CODE
};

// Code 100: runs on the event window's thread with the two arguments.
using SIPLayerExEventCallback = void (*)(void* arg1, void* arg2);

// One event on its way to the event window's thread. The poster allocates
// it; from a successful post on the window side owns it and frees it after
// delivery, or, when it is dropped undelivered, after calling Discard (code
// 100 only), so whatever the arguments own is freed as well.
struct CSIPLayerExEventData {
    std::int32_t Code = 0;
    CQuorString Text1, Text2, Text3, Text4, Text5, Text6, Text7;
    std::int32_t Num1 = 0, Num2 = 0, Num3 = 0, Num4 = 0, Num5 = 0, Num6 = 0;
    std::int32_t Num7 = 0, Num8 = 0, Num9 = 0;
    std::int32_t Num10 = 0;
    SIPLayerExEventCallback Callback = nullptr;
    void* CallbackArg1 = nullptr;
    void* CallbackArg2 = nullptr;
    SIPLayerExEventCallback Discard = nullptr;
    CQuorByteBuffer Buffer;     // code 152: a copy of the recorded audio

    CSIPLayerExEventData() = default;
    CSIPLayerExEventData(const CSIPLayerExEventData&) = delete;
    CSIPLayerExEventData& operator=(const CSIPLayerExEventData&) = delete;
};
