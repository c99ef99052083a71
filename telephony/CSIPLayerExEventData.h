#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"

// Event codes of the SIP layer's event records.
enum class SIPLayerExEvent : std::int32_t {
    EvtRunCallback = 100,
    EvtRegisterUser = 101,
    EvtRegisterUserSuccess = 102,
    EvtRegisterUserFailed = 103,
    EvtUnRegisterUser = 104,
    EvtIncomingCall = 105,
    EvtCallSessionConnecting = 106,
    EvtCallSessionFailed = 107,
    EvtCallSessionConnected = 108,
    EvtCallSessionClosing = 109,
    EvtCallSessionLost = 110,
    EvtCallSessionHangup = 111,
    EvtCallSessionTimeout = 112,
    EvtCallSessionCancelled = 113,
    EvtRemoteHoldCall = 114,
    EvtRemoteUnHoldCall = 115,
    EvtRecvReqTransferCallBlind = 116,
    EvtRecvReqTransferCallConsult = 117,
    EvtTransferCallConnecting = 118,
    EvtTransferCallFailed = 119,
    EvtTransferCallTimeout = 120,
    EvtTransferCallConnected = 121,
    EvtLineRegisterTrying = 122,
    EvtLineRegisterFailed = 123,
    EvtLineRegisterSuccess = 124,
    EvtLineUnRegisterTrying = 125,
    EvtLineUnRegisterFailed = 126,
    EvtLineUnRegisterSuccess = 127,
    EvtChatMessageText = 128,
    EvtChatTyping = 129,
    EvtSubscribeRequest = 130,
    EvtChatMessageSuccess = 131,
    EvtChatMessageFailed = 132,
    EvtChatMessageTimeout = 133,
    EvtDiagnosticSentSIP = 134,
    EvtDiagnosticRecvSIP = 135,
    EvtDetectedDigitDTMF = 136,
    EvtTimer = 137,
    EvtDialToneStarted = 140,
    EvtDialToneStopped = 141,
    EvtPlayWaveDone = 142,
    EvtRecordedWave = 152,
    EvtServerConnectingREC = 160,
    EvtServerConnectedREC = 161,
    EvtServerFailedREC = 162,
    EvtServerTimeoutREC = 163,
    EvtServerHungupREC = 164,
    EvtSendReqTransferCallTimeout = 165,
    EvtSendReqTransferCallAccepted = 166,
    EvtSendReqTransferCallFailed = 167,
    EvtSubscribeFailed = 172,
    EvtSubscribeSuccess = 173,
    EvtCallSessionClosed = 175,
    EvtSendNotifyMsgSuccess = 176,
    EvtSendNotifyMsgFailed = 177,
    EvtServerMainStatus = 178,
    EvtQuorErrorLog = 179,
    EvtCallSessionErrorLog = 180,
    EvtHoldCallSuccess = 185,
    EvtHoldCallTrying = 186,
    EvtHoldCallFailed = 187,
    EvtHoldCallTimeout = 188,
    EvtUnHoldCallSuccess = 189,
    EvtUnHoldCallTrying = 190,
    EvtUnHoldCallFailed = 191,
    EvtUnHoldCallTimeout = 192,
    EvtAttackDetectedScanSIP = 193,
    EvtAttackDetectedFloodSIP = 194,
    EvtAttackDetectedBruteForceSIP = 195,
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
