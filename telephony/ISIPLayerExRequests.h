#pragma once
#include <cstdint>

#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorString.h"

// The request operations that the SIP-layer thread runs, one per request
// code, with the record's values. The SIP-layer main object implements them;
// tests put a recording stand-in in its place. Called on the SIP-layer thread
// only, one at a time; texts are valid for the duration of the call.
// Failure is false, -1 or an empty text, with the code kept for GetLastError.
class ISIPLayerExRequests {
public:
    virtual ~ISIPLayerExRequests() = default;

    virtual bool Initialize(const char* domainRealm, void* sink) = 0;   // 100
    virtual void UnInitialize() = 0;   // 101
    virtual std::int32_t GetLastError() = 0;   // 102
    virtual bool AddUser(const char* userName, const char* password, const char* audioCodecList) = 0;   // 103
    virtual void RemoveUser(const char* userName) = 0;   // 104
    virtual bool RegisterUserExpiry(std::int32_t expiry) = 0;   // 105
    virtual bool AcceptRegister(std::uint32_t regId) = 0;   // 106
    virtual bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase) = 0;   // 107
    virtual bool AuthRegister(std::uint32_t regId) = 0;   // 108
    virtual bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                         const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                         std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber,
                         const char* audioCodecList) = 0;   // 109
    virtual void RemoveLine(const char* lineName) = 0;   // 110
    virtual bool RegisterLine(const char* lineName, std::int32_t expire) = 0;   // 111
    virtual bool UnRegisterLine(const char* lineName) = 0;   // 112
    virtual bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId,
                                   const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                                   std::int32_t timeout, const char* pipeName) = 0;   // 113
    virtual bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode,
                                   const char* reasonPhrase) = 0;   // 114
    virtual bool CloseCallSession(std::uint32_t sessionId, std::int32_t reason) = 0;   // 115
    virtual std::int32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                         std::int32_t toPeerType, const char* toPeerName,
                                         std::uint32_t timeout) = 0;   // 116
    virtual bool AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType,
                                    const char* toPeerName) = 0;   // 117
    virtual bool AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId) = 0;   // 118
    virtual void RejectTransferCall(std::uint32_t sessionId) = 0;   // 119
    virtual bool PlayWaveLoop(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop,
                              std::int32_t startPosition) = 0;   // 120
    virtual bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) = 0;   // 121
    virtual bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName,
                                 std::int32_t value) = 0;   // 122
    virtual bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 123
    virtual bool MuteRecordCall(std::uint32_t sessionId, std::int32_t leg, bool mute) = 0;   // 124
    virtual std::int32_t LoadWave(const char* fileName, const CQuorByteBuffer& data) = 0;   // 125
    virtual void RemoveWave(std::uint32_t waveId) = 0;   // 126
    virtual bool SetHoldWave(const char* fileName) = 0;   // 127
    virtual void RemoveHoldWave() = 0;   // 128
    virtual bool PlayHoldWave(std::uint32_t sessionId) = 0;   // 129
    virtual bool StopHoldWave(std::uint32_t sessionId) = 0;   // 130
    virtual bool AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType,
                                   const char* toPeerName) = 0;   // 131
    virtual void RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode,
                                   const char* reasonPhrase) = 0;   // 132
    virtual bool ReSendReqSubscribe(std::uint32_t subscribeId, const char* text1, const char* text2,
                                    std::int32_t peerKind, const char* text3) = 0;   // 133
    virtual void RemoveSubscribe(std::uint32_t subscribeId) = 0;   // 134
    virtual bool AudioSessionLost(bool enable, std::uint32_t timeout) = 0;   // 135
    virtual bool SetTimer(std::uint32_t timerId, std::int32_t interval) = 0;   // 136
    virtual bool KillTimer(std::uint32_t timerId) = 0;   // 137
    virtual bool SetUserAgentName(const char* name) = 0;   // 138
    virtual CQuorString GetUserAgentName() = 0;   // 139
    virtual bool SetSessionNameSDP(const char* name) = 0;   // 140
    virtual CQuorString GetSessionNameSDP() = 0;   // 141
    virtual bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF,
                               std::int32_t digit) = 0;   // 142
    virtual bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,
                                 std::int32_t milliSecTimeout) = 0;   // 143
    virtual bool EnableEarlyMedia(bool enable, std::uint32_t sessionId, std::int32_t value) = 0;   // 144
    virtual bool SetDiagnosticLog(bool sent, bool received) = 0;   // 145
    virtual bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode,
                                               const char* reasonPhrase, const char* contactURI) = 0;   // 146
    virtual bool AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value) = 0;   // 148
    virtual bool RemoveCustomHeader(std::int32_t messageKind, const char* headerName) = 0;   // 149
    virtual bool RemoveCustomHeaderAll(std::int32_t messageKind) = 0;   // 150
    virtual std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send) = 0;   // 152
    virtual std::int32_t GetValue() = 0;   // 153
    virtual std::int32_t GetLineCount() = 0;   // 154
    virtual CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg) = 0;   // 155
    virtual bool SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort) = 0;   // 156
    virtual bool SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort) = 0;   // 157
    virtual std::int32_t SendChatMessageText(bool textMessage, bool typing, const char* msgFrom, const char* msgTo,
                                             const char* msgText, std::int32_t toPeerType,
                                             const char* toPeerName) = 0;   // 158
    virtual bool CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak) = 0;   // 159
    virtual bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId,
                               std::int32_t volume) = 0;   // 160
    virtual bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName,
                                    const char* callerId, const char* dialNo, std::int32_t toPeerType,
                                    const char* toPeerName, std::int32_t timeout) = 0;   // 161
    virtual bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData) = 0;   // 162
    virtual bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value) = 0;   // 163
    virtual CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 164
    virtual bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg,
                                          const char* toUserName) = 0;   // 165
    virtual bool SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                            std::int32_t toLeg) = 0;   // 166
    virtual bool CallGetInfo(std::uint32_t sessionId, std::int32_t leg, std::int32_t& number,
                             CQuorString& text) = 0;   // 167
    virtual bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP) = 0;   // 168
    virtual bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP) = 0;   // 169
    virtual std::int32_t SendReqSubscribe(const char* text1, const char* text2, std::int32_t peerKind,
                                          const char* text3) = 0;   // 170
    virtual bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName,
                              const char* fromUser, const char* audioCodecList, std::int32_t direction,
                              std::int32_t timeout) = 0;   // 171
    virtual std::int32_t GetCallCount() = 0;   // 172
    virtual std::int32_t SendNotifyMsg(const char* text1, const char* text2, std::uint32_t peerKind,
                                       const char* text3) = 0;   // 173
    virtual bool OpenNetworkUDP(const char* listenIP, std::int32_t listenPort) = 0;   // 174
    virtual bool OpenNetworkTCP(const char* listenIP, std::int32_t listenPort) = 0;   // 175
    virtual bool OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM) = 0;   // 176
    virtual bool CallSetFlag(std::uint32_t sessionId, bool flag) = 0;   // 180
    virtual bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType) = 0;   // 184
    virtual bool AttachRegister(std::uint32_t regId, const char* userName) = 0;   // 186
    virtual bool HoldCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 187
    virtual bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg) = 0;   // 188
    virtual bool AttackDetectScanSIP(const char* domainName) = 0;   // 190
    virtual bool AttackDetectFloodSIP(std::int32_t reqRecvLimit) = 0;   // 191
    virtual bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval) = 0;   // 192
    virtual void CloseNetwork(std::int32_t transport) = 0;   // 177 UDP, 178 TCP, 179 TLS
    virtual void CryptoMediaNONE(bool forced) = 0;   // 181
    virtual void CryptoMediaSDP(bool forced) = 0;   // 182
    virtual void SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm) = 0;   // 185
    virtual bool SetRecordFormat(std::int32_t format) = 0;   // 189
};
