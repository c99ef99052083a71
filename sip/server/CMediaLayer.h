#pragma once
#include <cstdint>

#include "media/CMediaCryptoSDES.h"
#include "media/CMediaLayerLib.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CMediaChannelTable.h"
#include "sip/server/CNetworkRouteSIP.h"

class CCallPoolRTP;
class CMediaWave;

// The server's adapter over the media engine. The server core names calls
// by call id and waves by wave id; the engine works on its media objects and
// wave objects. This keeps the maps between the two, forwards every media
// operation, keeps the last media error, answers the local RTP address to
// put into an SDP, and turns the engine's callbacks into server
// notifications. One per server, on the SIP server thread.
//
// Errors: 250 when no wave id is free, 251 for a call id or wave id without
// an entry, else the engine's number (200-211).
class CMediaLayer : public CMediaLayerLib, public CNetworkRouteRTP, public CMainHandleSIP {
public:
    static constexpr int kErrorNoId = 250;
    static constexpr int kErrorUnknownId = 251;
    static constexpr int kErrorBadValue = 247;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;     // "no wave" / "no call"

    CMediaLayer();
    ~CMediaLayer() override;

    // --- engine set-up
    bool Initialize();
    void UnInitialize();
    // The engine's inactivity check (timer 102) every seconds, or off; 247
    // for a period outside 1 s to a day.
    bool AudioSessionLost(bool enable, int seconds);
    int GetLastError() const { return m_lastError; }
    // Handed to the engine's manager unchanged.
    bool SetNetworkMediaRTP(const char* listenIP, int startPort);
    bool SetListenPortRangeRTP(int startPort, int endPort);
    // The route table of the media addresses; every change empties the
    // address cache, whose answers were made with the old routes.
    bool AddRoute(const char* assignedIP, const char* routerIP);
    void ClearRoutes();

    // --- channels
    // Nothing to do when the call has a channel; recording: a recording-
    // server leg, fed by the recorded call, on no media thread.
    bool CreateCallMedia(std::uint32_t callId, bool recording);
    // An unknown call id is ignored.
    void DeleteCallMedia(std::uint32_t callId);
    bool LinkCallMedia(std::uint32_t recordedCallId, std::uint32_t recordingCallId);
    bool HasCallMedia(std::uint32_t callId) const { return m_channels.FindById(callId) != nullptr; }

    // --- per-call forwards
    bool ConnectCallPipe(std::uint32_t callId, const char* pipeName);
    bool DetectDigitInBand(std::uint32_t callId, bool on);
    bool DetectDigitRFC2833(std::uint32_t callId, bool on, bool parseNegotiated);
    // An unknown call id gives false and leaves the last error alone.
    bool SendDigitDTMF(bool inBand, std::uint32_t callId, int digit);
    // The RTP payload types; 0 with 251 for an unknown call id, -1 while no
    // codec is chosen.
    int GetRecvPayloadType(std::uint32_t callId);
    int GetSendPayloadType(std::uint32_t callId);
    bool OpenMediaPort(std::uint32_t callId, int& port);
    void SetRemoteMedia(std::uint32_t callId, int streamIndex, std::uint32_t remoteIPv4, int remotePort,
                        const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto);
    void StopCallMedia(std::uint32_t callId);
    // off false switches the call's audio-loss watch on.
    bool SetAudioLostDetection(std::uint32_t callId, bool off, bool second);
    bool MuteCallServerREC(std::uint32_t callId, int muteType);
    bool CallSessionMuteVoice(std::uint32_t callId, bool listen, bool speak);
    bool PauseRecordCall(int pause, std::uint32_t callId);
    // recordFormat is the server's chunk size in bytes (-1 none), option the
    // recording type 0-5.
    bool StartRecordCall(const char* fileName, std::uint32_t callId, int recordFormat, int option);
    bool StopRecordCall(std::uint32_t callId);
    bool SendAudioData(std::uint32_t callId, const CQuorDataChunk& pcm);
    bool SetPlayWaveMode(std::uint32_t callId, int mode);
    // The address to announce in an SDP to remoteAddress; cached per remote
    // address until the next start, stop or route change.
    bool GetLocalAddrRTP(std::uint32_t callId, const char* remoteAddress, CQuorString& localAddress);

    // --- waves; kNone passes no wave or no call
    // The new wave id, or -1 (kNone).
    std::uint32_t LoadWave(const char* fileName, const CQuorDataBlock& memory);
    bool PlayWave(std::uint32_t waveId, std::uint32_t callId, bool loop, int startPosition);
    bool StopWave(std::uint32_t waveId, std::uint32_t callId);
    bool RewindWave(std::uint32_t waveId, std::uint32_t callId);
    bool SetWaveVolume(std::uint32_t waveId, std::uint32_t callId, int volume);
    // Whether the wave was freed at once; a wave still playing keeps its id
    // until the engine reports it unloaded.
    bool UnloadWave(std::uint32_t waveId);
    bool HasWave(std::uint32_t waveId) const { return m_waves.FindById(waveId) != nullptr; }

    std::uint32_t GetChannelCount() const { return m_channels.GetCount(); }
    std::uint32_t GetWaveCount() const { return m_waves.GetCount(); }
    std::uint32_t GetAddressCacheCount() const { return m_addrCache.GetCount(); }

    // --- the engine's callbacks, on the SIP server thread
    void OnWaveUnloaded(CMediaWave* wave) override;
    void OnPlayWaveDone(CMediaWave* wave, CCallPoolRTP* call) override;
    void OnDetectedDigitDTMF(CCallPoolRTP* call, int eventCode, int kind) override;
    void OnAudioSessionLost(CCallPoolRTP* call, CCallPoolRTP* same, int zero) override;
    void OnRecordedWaveMemory(CCallPoolRTP* call, const CQuorDataBlock& image) override;
    void OnCallMediaError(CCallPoolRTP* call, int code, const char* text) override;

protected:
    void ReportRouteError(int, const char*) override {}

    // The engine as this layer sees it; tests put a recording engine in its
    // place. Each default calls the facade's operation of the same name.
    virtual CCallPoolRTP* EngineCreateCallMedia(int callId, bool unbound);
    virtual void EngineDeleteCallMedia(CCallPoolRTP* call);
    virtual bool EngineLinkCallMedia(CCallPoolRTP* recorded, CCallPoolRTP* recording);
    virtual bool EngineConnectCallPipe(CCallPoolRTP* call, const char* pipeName);
    virtual bool EngineDetectDigitInBand(CCallPoolRTP* call, bool on);
    virtual bool EngineDetectDigitRFC2833(CCallPoolRTP* call, bool on, bool parseNegotiated);
    virtual bool EngineSendDigitDTMF(bool inBand, CCallPoolRTP* call, int digit);
    virtual int EngineGetRecvCodecIndex(CCallPoolRTP* call);
    virtual int EngineGetSendCodecIndex(CCallPoolRTP* call);
    virtual bool EngineOpenMediaPort(CCallPoolRTP* call, int& port);
    virtual void EngineGetLocalMediaAddr(CCallPoolRTP* call, const char* destination, CQuorString& address);
    virtual void EngineSetRemoteMedia(CCallPoolRTP* call, int streamIndex, std::uint32_t remoteIPv4,
                                      int remotePort, const CQuorCodecList& codecs, int eventPayloadType,
                                      const CMediaCryptoSDES& crypto);
    virtual void EngineStopCallMedia(CCallPoolRTP* call);
    virtual void EngineSetAudioLostDetection(CCallPoolRTP* call, bool suspend, bool spare);
    virtual bool EngineMuteCallServerREC(CCallPoolRTP* call, int muteType);
    virtual void EngineCallSessionMuteVoice(CCallPoolRTP* call, bool listen, bool speak);
    virtual void EnginePauseRecordCall(int pause, CCallPoolRTP* call);
    virtual bool EngineStartRecordCall(const char* fileName, CCallPoolRTP* call, int chunkBytes, int type);
    virtual void EngineStopRecordCall(CCallPoolRTP* call);
    virtual bool EngineSendAudioData(CCallPoolRTP* call, const CQuorDataChunk& pcm);
    virtual bool EngineSetPlayWaveMode(CCallPoolRTP* call, int mode);
    virtual CMediaWave* EngineLoadWave(const char* fileName, const CQuorDataBlock& memory);
    virtual void EngineUnloadWave(CMediaWave* wave, bool& freed);
    virtual bool EnginePlayWave(CMediaWave* wave, CCallPoolRTP* call, bool loop, int startPosition);
    virtual bool EngineStopWave(CMediaWave* wave, CCallPoolRTP* call);
    virtual bool EngineRewindWave(CMediaWave* wave, CCallPoolRTP* call);
    virtual bool EngineSetWaveVolume(CMediaWave* wave, CCallPoolRTP* call, int volume);
    virtual bool EngineInitialize();
    virtual void EngineUnInitialize();
    virtual bool EngineAudioSessionLost(bool enable, int ms);
    virtual int EngineLastError();

private:
    struct CachedAddr {
        CQuorString address;
    };

    // The call's media object; null with 251.
    CCallPoolRTP* CallOf(std::uint32_t callId);
    // Wave and call of a wave operation: kNone passes none, any other id must
    // have an entry. False with 251.
    bool WaveTargets(std::uint32_t waveId, std::uint32_t callId, CMediaWave*& wave, CCallPoolRTP*& call);
    // A failed engine call: its number becomes ours.
    bool EngineFailed();
    void ClearAddressCache();

    CMediaChannelTable<CCallPoolRTP> m_channels;
    CMediaChannelTable<CMediaWave> m_waves;
    CQuorHash<CQuorString, CachedAddr*> m_addrCache{8};
    int m_lastError = 0;
};
