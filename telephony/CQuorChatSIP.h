/*
 * Declares the receiver of chat and presence events. Two kinds of id tie them together: a
 * subscribe id for subscription requests and their results, and a chat message id for texts,
 * typing notices and delivery results. Events that come from a peer also carry the from and to
 * texts, the peer's kind and name, and the source address.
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

// Server object 2: chat and presence.
class CQuorChatSIP final : public CQuorTeleChatSIP {
public:
    void SetLayerMain(CSIPLayerExMain* layerMain) { m_layerMain = layerMain; }

    void OnSubscribeSuccess(std::uint32_t subscribeId) override;
    void OnSubscribeFailed(std::uint32_t subscribeId, int statusCode, const char* reasonPhrase) override;
    void EvtChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, const char* msgText,
                            std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort) override;
    // One event serves both the start and the end of typing; the active flag tells which.
    void EvtChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, bool active,
                       std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort) override;
    void EvtSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo, std::int32_t peerKind,
                             const char* peerName, const char* fromIP, int fromPort) override;
    // The delivery results bring no message text, so matching one to its message depends on the id
    // alone.
    void EvtChatMessageSuccess(std::uint32_t chatMsgId) override;
    void EvtChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) override;
    void EvtChatMessageTimeout(std::uint32_t chatMsgId) override;

private:
    CSIPLayerExMain* m_layerMain = nullptr;
};
