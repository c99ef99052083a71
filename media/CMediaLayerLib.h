#pragma once
#include <cstdint>
#include <memory>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"

class CCallPoolRTP;
class CMediaMain;
class CMediaWave;

// The one door of the SIP server core into the media engine. The core
// derives its media adapter from it, makes exactly one, calls everything on
// its SIP server thread and implements the six callbacks, which arrive on
// that thread too. Calls are named by their media objects and waves by their
// cache objects; the core keeps its own tables from ids to these handles.
//
// A bound call (one with a media thread) has its audio work carried to that
// thread; an unbound one has its setters run here at once. Operations on a
// null call do nothing (or return false) and leave the last error alone.
class CMediaLayerLib {
public:
    CMediaLayerLib();
    CMediaLayerLib(const CMediaLayerLib&) = delete;
    CMediaLayerLib& operator=(const CMediaLayerLib&) = delete;
    virtual ~CMediaLayerLib();                   // stops and deletes the manager

    // The manager, for what the core reaches directly: the media listen IP
    // (SetNetworkMediaRTP), the port range (GetPortPool().SetListenPortRange)
    // and the inactivity timer (StartTimer / KillTimer of
    // CMediaMainTick::kTimerInactivity).
    CMediaMain* GetMediaMain() const { return m_main.get(); }

    bool Initialize();
    void UnInitialize();
    int GetLastErrorCode() const;

    CCallPoolRTP* CreateCallMedia(int callId, bool unbound);
    void DeleteCallMedia(CCallPoolRTP* call);
    bool OpenMediaPort(CCallPoolRTP* call, int& port);
    void GetLocalMediaAddr(CCallPoolRTP* call, const char* destination, CQuorString& address);
    void SetRemoteMedia(CCallPoolRTP* call, int streamIndex, std::uint32_t remoteIPv4, int remotePort,
                        const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto);
    void StopCallMedia(CCallPoolRTP* call);
    bool ConnectCallPipe(CCallPoolRTP* call, const char* pipeName);
    bool LinkCallMedia(CCallPoolRTP* recorded, CCallPoolRTP* session);

    bool DetectDigitInBand(CCallPoolRTP* call, bool on);
    bool DetectDigitRFC2833(CCallPoolRTP* call, bool on, bool parseNegotiated);
    // eventCode 0..16; false with 211 for a call without a media thread.
    bool SendDigitDTMF(bool inBand, CCallPoolRTP* call, int eventCode);

    // Codec indexes of the pool (0..4), -1 when none yet.
    int GetRecvCodecIndex(CCallPoolRTP* call) const;
    int GetSendCodecIndex(CCallPoolRTP* call) const;

    bool MuteCallServerREC(CCallPoolRTP* call, int muteType);
    void CallSessionMuteVoice(CCallPoolRTP* call, bool listen, bool speak);
    // suspend false: the inactivity check is on; spare has no effect.
    void SetAudioLostDetection(CCallPoolRTP* call, bool suspend, bool spare);

    // From the memory image when it is not empty, else from the file. Null
    // with 206, 207 or 208.
    CMediaWave* LoadWave(const char* fileName, const CQuorDataBlock& memory);
    void UnloadWave(CMediaWave* wave, bool& freed);
    bool PlayWave(CMediaWave* wave, CCallPoolRTP* call, bool loop, int startPosition);
    bool StopWave(CMediaWave* wave, CCallPoolRTP* call);
    bool RewindWave(CMediaWave* wave, CCallPoolRTP* call);
    bool SetWaveVolume(CMediaWave* wave, CCallPoolRTP* call, int volume);
    // 0: the waves replace the call's other audio; 1: mixed with the pipe's.
    bool SetPlayWaveMode(CCallPoolRTP* call, int mode);

    // To the file when the name is not empty, else to memory; type 0-5 is
    // the recording type; chunkBytes -1 for none (memory: always none).
    bool StartRecordCall(const char* fileName, CCallPoolRTP* call, int chunkBytes, int type);
    void StopRecordCall(CCallPoolRTP* call);
    void PauseRecordCall(int pause, CCallPoolRTP* call);
    bool SendAudioData(CCallPoolRTP* call, const CQuorDataChunk& chunk);

    // --- callbacks, on the SIP server thread (slots 1 to 6)
    virtual void OnWaveUnloaded(CMediaWave* wave) = 0;
    // call is null when the call's media was deleted since.
    virtual void OnPlayWaveDone(CMediaWave* wave, CCallPoolRTP* call) = 0;
    // kind 0: RFC 2833.
    virtual void OnDetectedDigitDTMF(CCallPoolRTP* call, int eventCode, int kind) = 0;
    virtual void OnAudioSessionLost(CCallPoolRTP* call, CCallPoolRTP* same, int zero) = 0;
    virtual void OnRecordedWaveMemory(CCallPoolRTP* call, const CQuorDataBlock& image) = 0;
    virtual void OnCallMediaError(CCallPoolRTP* call, int code, const char* text) = 0;

private:
    // Posts or, for an unbound call, runs here.
    template <class Fn>
    void RunOrPost(CCallPoolRTP* call, int code, void* p1, std::intptr_t p2, Fn&& direct);

    std::unique_ptr<CMediaMain> m_main;
};
