/*
 * Declares the recording operations of a call session; all but the format setting are addressed by
 * session id and leg. The class stays abstract, so only a derived class that implements
 * EvtRecordedWave can be built.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionRoot.h"
#include "telephony/CQuorTeleCallSessionPart.h"

class CQuorTeleCallSessionSIP;

// Part 7: recordings of legs, to files or to memory.
class CQuorTeleRecordCall : public CQuorTeleCallSessionPart {
public:
    CQuorTeleRecordCall();

    bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t format);
    bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg);
    bool PauseRecordCall(std::uint32_t sessionId, std::int32_t leg, bool pause);
    bool SetRecordFormat(std::int32_t format);

    // Overrides the part's event; a signature that drifts from the base fails to compile.
    void OnRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) override;

    // The adapter must pass every recording up.
    virtual void EvtRecordedWave(std::uint32_t sessionId, std::int32_t leg, const CQuorDataBlock& wav) = 0;
};
