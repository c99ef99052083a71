#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"

// Request codes of the SIP-layer thread: the job id of each request.
enum class SIPLayerExRequest : std::int32_t {
    ReqInitialize = 100,
    ReqUnInitialize = 101,
    ReqGetLastError = 102,
    ReqAddUser = 103,
    ReqRemoveUser = 104,
    ReqRegisterUserExpiry = 105,
    ReqAcceptRegister = 106,
    ReqRejectRegister = 107,
    ReqAuthRegister = 108,
    ReqAddLine = 109,
    ReqRemoveLine = 110,
    ReqRegisterLine = 111,
    ReqUnRegisterLine = 112,
    ReqAcceptCallSession = 113,
    ReqRejectCallSession = 114,
    ReqCloseCallSession = 115,
    ReqDialCallSession = 116,
    ReqAcceptTransferCall = 117,
    ReqAcceptTransferCallConsult = 118,
    ReqRejectTransferCall = 119,
    ReqPlayWaveLoop = 120,
    ReqStopWave = 121,
    ReqStartRecordCall = 122,
    ReqStopRecordCall = 123,
    ReqMuteRecordCall = 124,
    ReqLoadWave = 125,
    ReqRemoveWave = 126,
    ReqSetHoldWave = 127,
    ReqRemoveHoldWave = 128,
    ReqPlayHoldWave = 129,
    ReqStopHoldWave = 130,
    ReqAcceptChatMessage = 131,
    ReqRejectChatMessage = 132,
    ReqReSendReqSubscribe = 133,
    ReqRemoveSubscribe = 134,
    ReqAudioSessionLost = 135,
    ReqSetTimer = 136,
    ReqKillTimer = 137,
    ReqSetUserAgentName = 138,
    ReqGetUserAgentName = 139,
    ReqSetSessionNameSDP = 140,
    ReqGetSessionNameSDP = 141,
    ReqSendDigitDTMF = 142,
    ReqDetectDigitDTMF = 143,
    ReqEnableEarlyMedia = 144,
    ReqSetDiagnosticLog = 145,
    ReqCallSessionSendStatusResponse = 146,
    ReqRunCallback = 147,
    ReqAddCustomHeader = 148,
    ReqRemoveCustomHeader = 149,
    ReqRemoveCustomHeaderAll = 150,
    ReqGetCallCodec = 152,
    ReqGetValue = 153,
    ReqGetLineCount = 154,
    ReqGetCallIdSIP = 155,
    ReqSetNetworkMediaRTP = 156,
    ReqSetListenPortRangeRTP = 157,
    ReqSendChatMessageText = 158,
    ReqCallSessionMuteVoice = 159,
    ReqSetWaveVolume = 160,
    ReqConnectToServerREC = 161,
    ReqSetExtDataREC = 162,
    ReqSetPlayWaveMode = 163,
    ReqGetUserAgentNameCall = 164,
    ReqSendReqTransferCallBlind = 165,
    ReqSendReqTransferCallConsult = 166,
    ReqCallGetInfo = 167,
    ReqAddNetworkRouteSIP = 168,
    ReqAddNetworkRouteRTP = 169,
    ReqSendReqSubscribe = 170,
    ReqReInviteCall = 171,
    ReqGetCallCount = 172,
    ReqSendNotifyMsg = 173,
    ReqOpenNetworkUDP = 174,
    ReqOpenNetworkTCP = 175,
    ReqOpenNetworkTLS = 176,
    ReqCloseNetworkUDP = 177,
    ReqCloseNetworkTCP = 178,
    ReqCloseNetworkTLS = 179,
    ReqCallSetFlag = 180,
    ReqCryptoMediaNONE = 181,
    ReqCryptoMediaSDP = 182,
    ReqMuteCallServerREC = 184,
    ReqSendAudioData = 185,
    ReqAttachRegister = 186,
    ReqHoldCall = 187,
    ReqUnHoldCall = 188,
    ReqSetRecordFormat = 189,
    ReqAttackDetectScanSIP = 190,
    ReqAttackDetectFloodSIP = 191,
    ReqAttackDetectBruteForceSIP = 192,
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
