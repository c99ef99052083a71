#pragma once
#include <cstdint>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "sip/message/ICallMediaAddrRTP.h"

class CMediaLayer;

// Binds a call leg to its media channel in the server's media layer, keyed
// by the leg's call id: the channel is made with the leg and deleted with
// it, unless a notification or the server stop deletes it earlier (deleting
// twice is harmless). Every operation is the media layer's, for this call.
// Server thread only. Without a media layer every operation fails.
class CCallMediaRTP : public ICallMediaAddrRTP {
public:
    CCallMediaRTP(std::uint32_t callId, bool recording, CMediaLayer* mediaLayer);
    CCallMediaRTP(const CCallMediaRTP&) = delete;
    CCallMediaRTP& operator=(const CCallMediaRTP&) = delete;

    std::uint32_t GetCallId() const { return m_callId; }
    bool IsRecordingMedia() const { return m_recording; }
    CMediaLayer* GetMediaLayer() const { return m_mediaLayer; }

    void DeleteCallMedia();
    bool HasCallMedia() const;
    bool ConnectCallPipe(const char* pipeName);
    bool DetectDigitInBand(bool on);
    bool DetectDigitRFC2833(bool on, bool parseNegotiated);
    bool SendDigitDTMF(bool inBand, int digit);
    int GetRecvPayloadType();
    int GetSendPayloadType();
    // Also what a message's offer asks when its body is prepared for the
    // build thread; runs on the server thread.
    bool GetLocalAddrRTP(const char* remoteAddress, CQuorString& localAddress) override;
    // port is -1 unless a port is bound.
    bool OpenMediaPort(int& port);
    int GetLastError() const;
    bool MuteCallServerREC(int muteType);
    bool CallSessionMuteVoice(bool listen, bool speak);
    bool RewindWave(std::uint32_t waveId);
    bool StopWave(std::uint32_t waveId);
    bool SetPlayWaveMode(int mode);
    bool SetWaveVolume(std::uint32_t waveId, int volume);
    bool PlayWave(std::uint32_t waveId, bool loop, int startPosition);
    bool SetAudioLostDetection(bool off, bool second);
    bool PauseRecordCall(int pause);
    bool StartRecordCall(const char* fileName, int recordFormat, int option);
    bool StopRecordCall();
    bool SendAudioData(const CQuorDataChunk& pcm);
    void StopCallMedia();
    // The remote address of an SDP is taken only as a dotted IPv4 address: a
    // host name would need a lookup on the server thread, and is not
    // applied. Nothing is applied without a codec either. True when the
    // media was handed on.
    bool SetRemoteMedia(int streamIndex, const char* remoteAddress, int remotePort, const CQuorCodecList& codecs,
                        int eventPayloadType, const CMediaCryptoSDES& crypto);

protected:
    ~CCallMediaRTP();

private:
    std::uint32_t m_callId;
    bool m_recording;
    CMediaLayer* m_mediaLayer;                   // not owned
};
