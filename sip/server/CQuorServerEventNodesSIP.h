#pragma once
#include <cstdint>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"

// The arguments of one server event on their way from the SIP server thread
// to the thread that receives the events. Each node owns copies of its texts
// (and of the WAV image), so nothing it carries points back into the server
// thread's data. The nodes are heap objects, so their strings are too.

class CQuorEventAttackDetectedSIP : public CQuorRunnableNodeUI {
public:
    std::int32_t failureCount = 0;               // brute force only
    CQuorString addrIP;
    std::int32_t addrPort = 0;
    std::int32_t addrType = 0;
    CQuorString method;                          // empty for flood
};

class CQuorEventCallStatus : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;
    std::int32_t statusCode = 0;
    CQuorString reason;
    CQuorString contact;                         // empty for provisional answers
};

class CQuorEventChat : public CQuorRunnableNodeUI {
public:
    std::uint32_t id = 0;                        // chat message or subscription id
    std::uint8_t active = 0;                     // isComposing events
    std::int32_t statusCode = 0;
    CQuorString firstText;
    CQuorString secondText;
};

class CQuorEventChatIncoming : public CQuorRunnableNodeUI {
public:
    std::uint32_t id = 0;                        // chat message or subscription id
    std::uint8_t active = 0;                     // isComposing events
    std::int32_t lineId = -1;                    // -1 when a registered user sent it
    CQuorString userName;                        // empty when it came through a line
    CQuorString firstText;
    CQuorString toUser;
    CQuorString fromUri;
    CQuorString toUri;
    CQuorString body;                            // empty for isComposing and presence
    CQuorString sourceIP;
    std::int32_t sourcePort = 0;
    std::int32_t expiry = -1;                    // presence: the SUBSCRIBE's Expires, -1 without one
};

class CQuorEventClientRegister : public CQuorRunnableNodeUI {
public:
    CQuorString userName;
    CQuorString domain;
    CQuorString userAgent;
    CQuorString sourceIP;
    std::int32_t sourcePort = 0;
    std::uint32_t regId = 0;
};

class CQuorEventClientRegisterFailed : public CQuorRunnableNodeUI {
public:
    CQuorString userName;
    CQuorString sourceIP;
    std::int32_t sourcePort = 0;
    std::uint32_t regId = 0;
    std::uint8_t flag = 0;
};

class CQuorEventClientRegisterSuccess : public CQuorRunnableNodeUI {
public:
    CQuorString userName;
    CQuorString sourceIP;
    std::int32_t sourcePort = 0;
    std::uint32_t regId = 0;
};

class CQuorEventClientUnRegister : public CQuorRunnableNodeUI {
public:
    CQuorString userName;
    std::uint8_t flag = 0;
};

class CQuorEventDetectedDigitDTMF : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;
    std::int32_t digit = 0;
    std::int32_t type = 0;
    std::uint8_t flag = 0;
};

class CQuorEventDiagnostic : public CQuorRunnableNodeUI {
public:
    CQuorString text;
    CQuorString peerIP;
    std::int32_t peerPort = 0;
};

class CQuorEventHoldCall : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;
    std::int32_t statusCode = 0;                 // -1: no final answer in time
    CQuorString reason;
};

class CQuorEventIncomingCall : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;
    std::int32_t lineId = -1;                    // -1 for a call from a registered user
    CQuorString userName;                        // empty for a line
    CQuorString callerName;
    CQuorString callerUser;
    CQuorString calledUser;
    CQuorString fromUri;
    CQuorString toUri;
    CQuorString userAgent;
    CQuorString sourceIP;
    std::int32_t sourcePort = 0;
    std::int32_t remoteCrypto = -1;              // -1 unknown, 0 none, 1 SDES offered
};

class CQuorEventLineStatus : public CQuorRunnableNodeUI {
public:
    std::uint32_t lineId = 0;
    std::int32_t statusCode = 0;
    CQuorString reason;
};

class CQuorEventPlayWaveDone : public CQuorRunnableNodeUI {
public:
    std::uint32_t waveId = 0;
    std::uint32_t callId = 0;
};

class CQuorEventRecordedWaveREC : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;
    CQuorDataBlock image;                        // a deep copy of the media layer's buffer
};

class CQuorEventSendNotifyMsg : public CQuorRunnableNodeUI {
public:
    std::uint32_t notifyId = 0;
    std::int32_t statusCode = 0;
    CQuorString reason;
};

class CQuorEventServerRec : public CQuorRunnableNodeUI {
public:
    std::uint32_t callId = 0;                    // the recorded call
    std::int32_t statusCode = 0;
    CQuorString reason;
};

class CQuorEventTransferCall : public CQuorRunnableNodeUI {
public:
    std::int32_t statusCode = 0;
    CQuorString reason;
    std::uint32_t callId = 0;
    CQuorString referredByUser;
    CQuorString referToUser;
    CQuorString referTo;
    std::int32_t replacedCallId = -1;            // -1 when the replaced dialog is unknown
};

class CQuorEventQuorErrorCode : public CQuorRunnableNodeUI {
public:
    std::int32_t callId = -1;                    // -1 when no call
    std::int32_t errorCode = 0;
    CQuorString errorText;
};
