#pragma once
#include <cstdint>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"

class CCallPoolRTP;
class CMediaWave;
class CRecordFileThread;
class CRecordMemThread;

// The numbered operations the engine's thread posts to a call's media thread.
namespace MediaOp {
constexpr int kAttach = 100;            // waits; p1 record, p2 link partner or null
constexpr int kPlayWave = 102;          // p1 record
constexpr int kStopWave = 103;          // p1 record
constexpr int kRewindWave = 104;        // p1 record
constexpr int kWaveVolume = 105;        // p1 record
constexpr int kPlayWaveMode = 106;      // p1 call, p2 mode
constexpr int kSendDigit = 107;         // p1 record
constexpr int kRemoteMedia = 108;       // p1 record
constexpr int kStopMedia = 109;         // p1 call
constexpr int kDetectInBand = 110;      // p1 record, p2 flag
constexpr int kDetectRFC2833 = 111;     // p1 record, p2 flag; flag1 parse negotiated
constexpr int kAudioLostCheck = 112;    // p1 record; flag1 suspend
constexpr int kPortOpened = 113;        // waits; p1 record
constexpr int kInactivityTick = 114;    // p1 call
constexpr int kDetach = 115;            // waits; p1 record
constexpr int kStartRecord = 116;       // p1 CMediaRecordTasks, p2 chunk bytes or -1
constexpr int kStopRecord = 117;        // waits; p1 call
constexpr int kPauseRecord = 118;       // p1 call, p2 pause
constexpr int kServerRecMute = 119;     // p1 call, p2 mute type
constexpr int kLink = 120;              // waits; p1 record, p2 the other call
constexpr int kQueuePcm = 121;          // p1 record
constexpr int kReadPipe = 122;          // p1 call

// Whether the poster blocks until the media thread has run it; the record
// of such an operation may live on the poster's stack.
constexpr bool IsWaited(int code)
{
    return code == kAttach || code == kPortOpened || code == kDetach || code == kStopRecord || code == kLink;
}
// Whether p1 is the call itself rather than a record.
constexpr bool PassesCall(int code)
{
    return code == kPlayWaveMode || code == kStopMedia || code == kInactivityTick || code == kStopRecord ||
           code == kPauseRecord || code == kServerRecMute || code == kReadPipe;
}
} // namespace MediaOp

// One operation's arguments. A posted record is deleted by the media thread
// after it ran (or by the poster when the post failed).
struct CMediaOperation {
    CCallPoolRTP* call = nullptr;
    unsigned char inBand = 0;
    int eventCode = 0;
    CMediaWave* wave = nullptr;
    unsigned char loop = 0;
    int startPosition = 0;
    int volume = 0;
    int streamIndex = 0;
    std::uint32_t remoteIPv4 = 0;
    int remotePort = 0;
    int eventPayloadType = 101;
    CQuorCodecList codecs;
    CMediaCryptoSDES crypto;
    CQuorDataChunk chunk;
    unsigned char flag1 = 0;
    unsigned char flag2 = 0;
    int callCount = -1;                 // written back by the waited operations
};

// Operation 116: the recorder tasks handed to the call.
struct CMediaRecordTasks {
    CCallPoolRTP* call = nullptr;
    CRecordFileThread* fileTask = nullptr;
    CRecordMemThread* memTask = nullptr;
};
