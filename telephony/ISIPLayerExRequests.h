#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"
#include "telephony/SIPLayerExRequestTable.h"

// The request operations that the SIP-layer thread runs, one per request
// code, with the record's values. The SIP-layer main object implements them;
// tests put a recording stand-in in its place. Called on the SIP-layer thread
// only, one at a time; texts are valid for the duration of the call.
// Failure is false, -1 or an empty text, with the code kept for GetLastError.
class ISIPLayerExRequests {
public:
    virtual ~ISIPLayerExRequests() = default;

#define QUOR_TELE_REQUEST_SLOT(name, code, answer, params, args, fields, caller, main)                                 \
    virtual QUOR_SIP_LAYER_ANSWER(answer) name params = 0;
    QUOR_SIP_LAYER_REQUESTS(QUOR_TELE_REQUEST_SLOT)
#undef QUOR_TELE_REQUEST_SLOT
    virtual void CloseNetwork(std::int32_t transport) = 0;   // 177 UDP, 178 TCP, 179 TLS
    virtual void CryptoMediaNONE(bool forced) = 0;   // 181
    virtual void CryptoMediaSDP(bool forced) = 0;   // 182
    virtual void SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm) = 0;   // 185
    virtual bool SetRecordFormat(std::int32_t format) = 0;   // 189
};
