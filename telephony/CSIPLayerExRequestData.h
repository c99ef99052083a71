#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/SIPLayerExRequestTable.h"

// Request codes of the SIP-layer thread: the job id of each request.
enum class SIPLayerExRequest : std::int32_t {
    ReqRunCallback = 147,
    ReqCloseNetworkUDP = 177,
    ReqCloseNetworkTCP = 178,
    ReqCloseNetworkTLS = 179,
    ReqCryptoMediaNONE = 181,
    ReqCryptoMediaSDP = 182,
    ReqSendAudioData = 185,
    ReqSetRecordFormat = 189,
#define QUOR_TELE_REQUEST_CODE(name, code, answer, params, args, fields, caller, main) Req##name = code,
    QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_REQUEST_CODE)
#undef QUOR_TELE_REQUEST_CODE
};

struct CSIPLayerExRequestData;

// The callback of request 147, run on the SIP-layer thread with the value and
// data given to the callback service, the record that carried them and the
// job's result location (null).
using SIPLayerExCallback = void (*)(std::intptr_t value, void* data, CSIPLayerExRequestData* record, void* result);

// One request's arguments. A caller builds it on its own stack and waits
// until the thread has run it; only requests 147 and 185 travel in a heap
// record, which the SIP-layer thread owns and frees once it has run.
// Everything starts empty or zero.
struct CSIPLayerExRequestData {
    CQuorString Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8, Text9;
    std::int32_t Num1 = 0, Num2 = 0, Num3 = 0;
    std::uint8_t Flag1 = 0, Flag2 = 0;
    std::uint32_t Id = 0;       // session, registration, chat message, subscription, timer or wave id
    std::int32_t Id2 = 0;       // leg, status code or a second number
    std::int32_t Num4 = 0, Num5 = 0;
    void* Sink = nullptr;       // request 100: the event sink
    std::intptr_t CallbackValue = 0;
    void* CallbackData = nullptr;
    SIPLayerExCallback Callback = nullptr;
    std::int32_t IntResult = 0;
    std::uint8_t BoolResult = 0;
    CQuorString TextResult;
    CQuorByteBuffer Buffer;     // wave data of 125, audio of 185

    CSIPLayerExRequestData() = default;
    CSIPLayerExRequestData(const CSIPLayerExRequestData&) = delete;
    CSIPLayerExRequestData& operator=(const CSIPLayerExRequestData&) = delete;
};

// The close reason that request 115 carries: closed by the application.
constexpr std::int32_t kCloseReasonApplication = 8;
