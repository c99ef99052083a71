/*
 * Declares the receiver of dial tone start and stop events, each naming the session, the leg and
 * the wave id.
 */
#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleCallSessionParts.h"
#include "telephony/CQuorTeleChatSIP.h"
#include "telephony/CQuorTeleDigitDTMF.h"
#include "telephony/CQuorTeleServerObjects.h"

class CSIPLayerExMain;

// Call-session part 3: the dial tone of early media.
class CQuorDialTone final : public CQuorTeleDialTone {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    // Start and stop take the same three values, so a stop can be matched to its start by them.
    void EvtDialToneStarted(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;
    void EvtDialToneStopped(std::uint32_t sessionId, std::int32_t leg, std::uint32_t waveId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
