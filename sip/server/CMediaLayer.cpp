/*
 * Maps the 32-bit call and wave ids used above this layer to the media engine's object pointers,
 * and maps the pointers in engine callbacks back to ids. A typical per-call method looks its id up
 * in a table, hands the pointer to the matching Engine method, and on failure copies the engine's
 * error into m_lastError. Calls enter their table under the caller's id, while waves get an id
 * reserved here before the load. Callbacks run the other way and pass an id, not a pointer, to the
 * layer above. Local addresses already worked out are cached by remote address, and that cache is
 * emptied whenever the routes change or the engine starts or stops.
 */
#include "sip/server/CMediaLayer.h"

#include "media/CMediaMain.h"

CMediaLayer::CMediaLayer() = default;

CMediaLayer::~CMediaLayer()
{
    // Stopped here, while the callbacks are still this object's; the
    // facade's own destructor would stop the engine too late for that.
    CMediaLayerLib::UnInitialize();
    // The cache holds plain pointers to heap entries, so they have to be deleted by hand before
    // the map itself goes away.
    ClearAddressCache();
}

// ---------------------------------------------------------------- the engine seam

CCallPoolRTP* CMediaLayer::EngineCreateCallMedia(int callId, bool unbound)
{
    // A stopped engine has no media thread to take the call, and it would
    // keep an object made now until a start that may never come.
    CMediaMain* main = GetMediaMain();
    if (!main->IsInitialized()) {
        // The reason is left in the engine object because CreateCallMedia answers a null pointer
        // by reading the engine's last error through EngineFailed.
        main->SetLastErrorCode(CMediaMain::kErrorThread);
        return nullptr;
    }
    return CMediaLayerLib::CreateCallMedia(callId, unbound);
}

void CMediaLayer::EngineDeleteCallMedia(CCallPoolRTP* call)
{
    CMediaLayerLib::DeleteCallMedia(call);
}

bool CMediaLayer::EngineLinkCallMedia(CCallPoolRTP* recorded, CCallPoolRTP* recording)
{
    return CMediaLayerLib::LinkCallMedia(recorded, recording);
}

bool CMediaLayer::EngineConnectCallPipe(CCallPoolRTP* call, const char* pipeName)
{
    return CMediaLayerLib::ConnectCallPipe(call, pipeName);
}

bool CMediaLayer::EngineDetectDigitInBand(CCallPoolRTP* call, bool on)
{
    return CMediaLayerLib::DetectDigitInBand(call, on);
}

bool CMediaLayer::EngineDetectDigitRFC2833(CCallPoolRTP* call, bool on, bool parseNegotiated)
{
    return CMediaLayerLib::DetectDigitRFC2833(call, on, parseNegotiated);
}

bool CMediaLayer::EngineSendDigitDTMF(bool inBand, CCallPoolRTP* call, int digit)
{
    return CMediaLayerLib::SendDigitDTMF(inBand, call, digit);
}

int CMediaLayer::EngineGetRecvCodecIndex(CCallPoolRTP* call)
{
    return CMediaLayerLib::GetRecvCodecIndex(call);
}

int CMediaLayer::EngineGetSendCodecIndex(CCallPoolRTP* call)
{
    return CMediaLayerLib::GetSendCodecIndex(call);
}

bool CMediaLayer::EngineOpenMediaPort(CCallPoolRTP* call, int& port)
{
    return CMediaLayerLib::OpenMediaPort(call, port);
}

// There is no result to test: GetLocalAddrRTP passes in an empty string and takes one that is
// still empty as failure.
void CMediaLayer::EngineGetLocalMediaAddr(CCallPoolRTP* call, const char* destination, CQuorString& address)
{
    CMediaLayerLib::GetLocalMediaAddr(call, destination, address);
}

void CMediaLayer::EngineSetRemoteMedia(CCallPoolRTP* call, int streamIndex, std::uint32_t remoteIPv4,
                                       int remotePort, const CQuorCodecList& codecs, int eventPayloadType,
                                       const CMediaCryptoSDES& crypto)
{
    CMediaLayerLib::SetRemoteMedia(call, streamIndex, remoteIPv4, remotePort, codecs, eventPayloadType, crypto);
}

void CMediaLayer::EngineStopCallMedia(CCallPoolRTP* call)
{
    CMediaLayerLib::StopCallMedia(call);
}

void CMediaLayer::EngineSetAudioLostDetection(CCallPoolRTP* call, bool suspend, bool spare)
{
    CMediaLayerLib::SetAudioLostDetection(call, suspend, spare);
}

bool CMediaLayer::EngineMuteCallServerREC(CCallPoolRTP* call, int muteType)
{
    return CMediaLayerLib::MuteCallServerREC(call, muteType);
}

void CMediaLayer::EngineCallSessionMuteVoice(CCallPoolRTP* call, bool listen, bool speak)
{
    CMediaLayerLib::CallSessionMuteVoice(call, listen, speak);
}

void CMediaLayer::EnginePauseRecordCall(int pause, CCallPoolRTP* call)
{
    CMediaLayerLib::PauseRecordCall(pause, call);
}

bool CMediaLayer::EngineStartRecordCall(const char* fileName, CCallPoolRTP* call, int chunkBytes, int type)
{
    return CMediaLayerLib::StartRecordCall(fileName, call, chunkBytes, type);
}

void CMediaLayer::EngineStopRecordCall(CCallPoolRTP* call)
{
    CMediaLayerLib::StopRecordCall(call);
}

bool CMediaLayer::EngineSendAudioData(CCallPoolRTP* call, const CQuorDataChunk& pcm)
{
    return CMediaLayerLib::SendAudioData(call, pcm);
}

bool CMediaLayer::EngineSetPlayWaveMode(CCallPoolRTP* call, int mode)
{
    return CMediaLayerLib::SetPlayWaveMode(call, mode);
}

CMediaWave* CMediaLayer::EngineLoadWave(const char* fileName, const CQuorDataBlock& memory)
{
    return CMediaLayerLib::LoadWave(fileName, memory);
}

// The outcome comes back only through freed, which UnloadWave uses to decide whether the id may be
// dropped.
void CMediaLayer::EngineUnloadWave(CMediaWave* wave, bool& freed)
{
    CMediaLayerLib::UnloadWave(wave, freed);
}

bool CMediaLayer::EnginePlayWave(CMediaWave* wave, CCallPoolRTP* call, bool loop, int startPosition)
{
    return CMediaLayerLib::PlayWave(wave, call, loop, startPosition);
}

bool CMediaLayer::EngineStopWave(CMediaWave* wave, CCallPoolRTP* call)
{
    return CMediaLayerLib::StopWave(wave, call);
}

bool CMediaLayer::EngineRewindWave(CMediaWave* wave, CCallPoolRTP* call)
{
    return CMediaLayerLib::RewindWave(wave, call);
}

bool CMediaLayer::EngineSetWaveVolume(CMediaWave* wave, CCallPoolRTP* call, int volume)
{
    return CMediaLayerLib::SetWaveVolume(wave, call, volume);
}

bool CMediaLayer::EngineInitialize()
{
    // The class qualifier matters here. An unqualified Initialize would be this class's own
    // method, which calls EngineInitialize again and would recurse without end.
    return CMediaLayerLib::Initialize();
}

void CMediaLayer::EngineUnInitialize()
{
    // Qualified for the same reason as in EngineInitialize: CMediaLayer::UnInitialize calls this
    // method.
    CMediaLayerLib::UnInitialize();
}

// Switching on starts the inactivity timer with the period in milliseconds. Switching off kills
// it, ignores ms and reports success.
bool CMediaLayer::EngineAudioSessionLost(bool enable, int ms)
{
    CMediaMain* main = GetMediaMain();
    if (!enable) {
        main->KillTimer(CMediaMainTick::kTimerInactivity);
        return true;
    }
    return main->StartTimer(CMediaMainTick::kTimerInactivity, ms);
}

int CMediaLayer::EngineLastError()
{
    return CMediaLayerLib::GetLastErrorCode();
}

// ---------------------------------------------------------------- helpers

bool CMediaLayer::EngineFailed()
{
    // The constant false lets callers write "engine call || EngineFailed()" as one return
    // expression. It must directly follow the failed call, since a further engine call in between
    // could replace the code being copied.
    m_lastError = EngineLastError();
    return false;
}

// Looks up a call for the methods that report an unknown id. A hit leaves m_lastError as it was,
// so that value means something only after a failure.
CCallPoolRTP* CMediaLayer::CallOf(std::uint32_t callId)
{
    CCallPoolRTP* call = m_channels.FindById(callId);
    if (!call)
        m_lastError = kErrorUnknownId;
    return call;
}

// Resolves an optional wave and an optional call. kNone is accepted and yields a null pointer,
// while another id that is not in its table fails. For example, wave 5 with call kNone gives the
// pointer of wave 5 and a null call. The wave is resolved first, so on a bad call id the wave
// output may already be set and must not be used.
bool CMediaLayer::WaveTargets(std::uint32_t waveId, std::uint32_t callId, CMediaWave*& wave, CCallPoolRTP*& call)
{
    wave = nullptr;
    call = nullptr;
    if (waveId != kNone && !(wave = m_waves.FindById(waveId))) {
        m_lastError = kErrorUnknownId;
        return false;
    }
    if (callId != kNone && !(call = m_channels.FindById(callId))) {
        m_lastError = kErrorUnknownId;
        return false;
    }
    return true;
}

void CMediaLayer::ClearAddressCache()
{
    // GetNextNode advances pos itself, so the loop ends when it becomes null. Only the values are
    // deleted here; the nodes stay in place while the walk needs them.
    for (auto pos = m_addrCache.GetStartPosition(); pos;)
        delete m_addrCache.GetNextNode(pos)->value;
    // Must follow the loop at once, because until then the map holds pointers to deleted entries.
    m_addrCache.RemoveAll();
}

// ---------------------------------------------------------------- set-up

bool CMediaLayer::Initialize()
{
    // A failed start returns before anything is cleared, so the earlier addresses and routes
    // remain.
    if (!EngineInitialize())
        return EngineFailed();
    // Routes are dropped on each successful start, so AddRoute has to be called after Initialize;
    // routes entered earlier are lost.
    ClearAddressCache();
    CNetworkRouteRTP::ClearRoutes();
    return true;
}

void CMediaLayer::UnInitialize()
{
    // The engine frees every media object and wave of its own; their ids
    // mean nothing after the stop.
    m_waves.Clear();
    // With both tables empty before the engine stops, a callback raised during the stop finds no
    // id for its object. Clearing also restarts the wave ids: the first wave loaded after a
    // restart gets 1 again, so a wave id kept across the stop may name a different wave.
    m_channels.Clear();
    EngineUnInitialize();
    ClearAddressCache();
    CNetworkRouteRTP::ClearRoutes();
}

bool CMediaLayer::AudioSessionLost(bool enable, int seconds)
{
    // The upper limit is one day. It also keeps the conversion below within a 32-bit int: 86400 *
    // 1000 is 86,400,000. When switching off, seconds is not checked.
    if (enable && (seconds <= 0 || seconds > 86400)) {
        m_lastError = kErrorBadValue;
        return false;
    }
    return EngineAudioSessionLost(enable, enable ? seconds * 1000 : 0);
}

bool CMediaLayer::SetNetworkMediaRTP(const char* listenIP, int startPort)
{
    return GetMediaMain()->SetNetworkMediaRTP(listenIP, startPort);
}

bool CMediaLayer::SetListenPortRangeRTP(int startPort, int endPort)
{
    // The pool's answer is returned as it is; a false here does not put a code into m_lastError.
    return GetMediaMain()->GetPortPool().SetListenPortRange(startPort, endPort);
}

bool CMediaLayer::AddRoute(const char* assignedIP, const char* routerIP)
{
    // Cached addresses already have the routes applied, so an old entry would hide the new route
    // from remotes asked about before.
    ClearAddressCache();
    return CNetworkRouteRTP::AddRoute(assignedIP, routerIP);
}

void CMediaLayer::ClearRoutes()
{
    ClearAddressCache();
    CNetworkRouteRTP::ClearRoutes();
}

// ---------------------------------------------------------------- channels

bool CMediaLayer::CreateCallMedia(std::uint32_t callId, bool recording)
{
    // Refused before the engine creates anything. kNone stands for "no id" throughout this class,
    // and the table would refuse it but would accept 0.
    if (callId == kNone || callId == 0) {
        m_lastError = kErrorUnknownId;
        return false;
    }
    // A repeated create succeeds and keeps the existing channel; the recording flag of the second
    // request is not applied.
    if (m_channels.FindById(callId))
        return true;
    CCallPoolRTP* call = EngineCreateCallMedia(static_cast<int>(callId), recording);
    if (!call)
        return EngineFailed();
    m_channels.Add(callId, call);
    return true;
}

void CMediaLayer::DeleteCallMedia(std::uint32_t callId)
{
    // The entry leaves the table before the object is deleted, so a callback during the deletion
    // no longer finds the id. An unknown id is ignored without an error, which makes a second
    // delete harmless.
    if (CCallPoolRTP* call = m_channels.RemoveById(callId))
        EngineDeleteCallMedia(call);
}

bool CMediaLayer::LinkCallMedia(std::uint32_t recordedCallId, std::uint32_t recordingCallId)
{
    CCallPoolRTP* recorded = CallOf(recordedCallId);
    // The second lookup runs only if the first succeeded, so a null recording covers both misses
    // and one test is enough.
    CCallPoolRTP* recording = recorded ? CallOf(recordingCallId) : nullptr;
    if (!recording)
        return false;
    return EngineLinkCallMedia(recorded, recording) || EngineFailed();
}

// ---------------------------------------------------------------- per-call forwards

bool CMediaLayer::ConnectCallPipe(std::uint32_t callId, const char* pipeName)
{
    CCallPoolRTP* call = CallOf(callId);
    // An unknown id stops at the null test with the error set by CallOf; EngineFailed runs only
    // when the engine itself refused. The other forwards of this shape work the same way.
    return call && (EngineConnectCallPipe(call, pipeName) || EngineFailed());
}

bool CMediaLayer::DetectDigitInBand(std::uint32_t callId, bool on)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineDetectDigitInBand(call, on) || EngineFailed());
}

bool CMediaLayer::DetectDigitRFC2833(std::uint32_t callId, bool on, bool parseNegotiated)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineDetectDigitRFC2833(call, on, parseNegotiated) || EngineFailed());
}

bool CMediaLayer::SendDigitDTMF(bool inBand, std::uint32_t callId, int digit)
{
    // The lookup goes straight to the table, so an unknown id returns false and leaves m_lastError
    // unchanged.
    CCallPoolRTP* call = m_channels.FindById(callId);
    return call && (EngineSendDigitDTMF(inBand, call, digit) || EngineFailed());
}

int CMediaLayer::GetRecvPayloadType(std::uint32_t callId)
{
    CCallPoolRTP* call = CallOf(callId);
    // The engine answers with a codec index, which is turned into an RTP payload type here. An
    // unknown call gives 0, which is also the static payload type of PCMU, so 0 alone does not
    // prove that the call exists.
    return call ? CQuorCodecList::PayloadTypeOf(EngineGetRecvCodecIndex(call)) : 0;
}

int CMediaLayer::GetSendPayloadType(std::uint32_t callId)
{
    CCallPoolRTP* call = CallOf(callId);
    return call ? CQuorCodecList::PayloadTypeOf(EngineGetSendCodecIndex(call)) : 0;
}

bool CMediaLayer::OpenMediaPort(std::uint32_t callId, int& port)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineOpenMediaPort(call, port) || EngineFailed());
}

void CMediaLayer::SetRemoteMedia(std::uint32_t callId, int streamIndex, std::uint32_t remoteIPv4, int remotePort,
                                 const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto)
{
    // An id without a channel is ignored; the method has no result and sets no error.
    if (CCallPoolRTP* call = m_channels.FindById(callId))
        EngineSetRemoteMedia(call, streamIndex, remoteIPv4, remotePort, codecs, eventPayloadType, crypto);
}

void CMediaLayer::StopCallMedia(std::uint32_t callId)
{
    if (CCallPoolRTP* call = m_channels.FindById(callId))
        EngineStopCallMedia(call);
}

bool CMediaLayer::SetAudioLostDetection(std::uint32_t callId, bool off, bool second)
{
    CCallPoolRTP* call = CallOf(callId);
    if (!call)
        return false;
    // The engine call returns nothing, so true means only that the call was found. The same holds
    // for the mute, pause and stop-recording methods below.
    EngineSetAudioLostDetection(call, off, second);
    return true;
}

bool CMediaLayer::MuteCallServerREC(std::uint32_t callId, int muteType)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineMuteCallServerREC(call, muteType) || EngineFailed());
}

bool CMediaLayer::CallSessionMuteVoice(std::uint32_t callId, bool listen, bool speak)
{
    CCallPoolRTP* call = CallOf(callId);
    if (!call)
        return false;
    EngineCallSessionMuteVoice(call, listen, speak);
    return true;
}

bool CMediaLayer::PauseRecordCall(int pause, std::uint32_t callId)
{
    CCallPoolRTP* call = CallOf(callId);
    if (!call)
        return false;
    EnginePauseRecordCall(pause, call);
    return true;
}

bool CMediaLayer::StartRecordCall(const char* fileName, std::uint32_t callId, int recordFormat, int option)
{
    CCallPoolRTP* call = CallOf(callId);
    // recordFormat arrives in the engine method's chunkBytes parameter and option in its type
    // parameter. A null file name is passed on as an empty string.
    return call && (EngineStartRecordCall(fileName ? fileName : "", call, recordFormat, option) || EngineFailed());
}

bool CMediaLayer::StopRecordCall(std::uint32_t callId)
{
    CCallPoolRTP* call = CallOf(callId);
    if (!call)
        return false;
    EngineStopRecordCall(call);
    return true;
}

bool CMediaLayer::SendAudioData(std::uint32_t callId, const CQuorDataChunk& pcm)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineSendAudioData(call, pcm) || EngineFailed());
}

bool CMediaLayer::SetPlayWaveMode(std::uint32_t callId, int mode)
{
    CCallPoolRTP* call = CallOf(callId);
    return call && (EngineSetPlayWaveMode(call, mode) || EngineFailed());
}

bool CMediaLayer::GetLocalAddrRTP(std::uint32_t callId, const char* remoteAddress, CQuorString& localAddress)
{
    // Checked even when the answer is cached, so an unknown call fails for a known remote address
    // too.
    CCallPoolRTP* call = CallOf(callId);
    if (!call)
        return false;
    const char* remote = remoteAddress ? remoteAddress : "";
    // The key is the remote address alone, without the call: an address found through one call
    // also answers later calls to the same remote until the cache is cleared.
    if (CachedAddr* cached = m_addrCache.Lookup(remote)) {
        localAddress = cached->address;
        return true;
    }
    CQuorString local;
    EngineGetLocalMediaAddr(call, remote, local);
    if (local.IsEmpty()) {
        // Nothing is cached: a socket not yet bound may answer the next time.
        m_lastError = EngineLastError();
        return false;
    }
    CQuorString announced;
    // The route lookup yields the address to announce for this remote, and that result, not the
    // engine's local address, is returned and cached.
    FindRouteIP(remote, local.GetBuffer(), announced);
    localAddress = announced;
    // An empty remote address is no key of the cache; it is asked each time.
    auto* entry = new CachedAddr{announced};
    // On success the cache owns the entry until ClearAddressCache deletes it. On refusal nobody
    // else holds it, so it is deleted here; localAddress was set before and the call still
    // succeeds.
    if (!m_addrCache.SetAtNew(remote, entry))
        delete entry;
    return true;
}

// ---------------------------------------------------------------- waves

std::uint32_t CMediaLayer::LoadWave(const char* fileName, const CQuorDataBlock& memory)
{
    // The id is reserved before the load, so running out of ids never leaves a loaded wave without
    // one. A failed load skips its id: if the load holding id 1 fails, the next one reserves 2.
    if (m_waves.NextId() == kNone) {
        m_lastError = kErrorNoId;
        return kNone;
    }
    CMediaWave* wave = EngineLoadWave(fileName ? fileName : "", memory);
    if (!wave) {
        EngineFailed();
        return kNone;
    }
    const std::uint32_t id = m_waves.Register(wave);
    if (id == kNone) {
        // The engine handed back an object it already gave us: keep the
        // first id, which the caller may still use.
        m_lastError = kErrorNoId;
        return kNone;
    }
    return id;
}

bool CMediaLayer::PlayWave(std::uint32_t waveId, std::uint32_t callId, bool loop, int startPosition)
{
    CMediaWave* wave = nullptr;
    CCallPoolRTP* call = nullptr;
    // WaveTargets accepts kNone as a wave, but playing needs a real one, so it is refused first. A
    // callId of kNone still passes and reaches the engine as a null call.
    if (waveId == kNone) {
        m_lastError = kErrorUnknownId;
        return false;
    }
    if (!WaveTargets(waveId, callId, wave, call))
        return false;
    return EnginePlayWave(wave, call, loop, startPosition) || EngineFailed();
}

bool CMediaLayer::StopWave(std::uint32_t waveId, std::uint32_t callId)
{
    CMediaWave* wave = nullptr;
    CCallPoolRTP* call = nullptr;
    // Either id may be kNone here, and the engine then receives a null pointer in its place.
    // Rewinding and setting the volume resolve their ids in the same way.
    if (!WaveTargets(waveId, callId, wave, call))
        return false;
    return EngineStopWave(wave, call) || EngineFailed();
}

bool CMediaLayer::RewindWave(std::uint32_t waveId, std::uint32_t callId)
{
    CMediaWave* wave = nullptr;
    CCallPoolRTP* call = nullptr;
    if (!WaveTargets(waveId, callId, wave, call))
        return false;
    return EngineRewindWave(wave, call) || EngineFailed();
}

bool CMediaLayer::SetWaveVolume(std::uint32_t waveId, std::uint32_t callId, int volume)
{
    CMediaWave* wave = nullptr;
    CCallPoolRTP* call = nullptr;
    if (!WaveTargets(waveId, callId, wave, call))
        return false;
    return EngineSetWaveVolume(wave, call, volume) || EngineFailed();
}

bool CMediaLayer::UnloadWave(std::uint32_t waveId)
{
    CMediaWave* wave = m_waves.FindById(waveId);
    if (!wave) {
        m_lastError = kErrorUnknownId;
        return false;
    }
    bool freed = false;
    EngineUnloadWave(wave, freed);
    // The id is dropped only once the engine has freed the wave. Otherwise the entry stays, so
    // that OnWaveUnloaded can still find and remove it, and the caller gets false with no new
    // error code. If that callback has already removed the entry, RemoveById finds nothing and
    // does no harm.
    if (freed)
        m_waves.RemoveById(waveId);
    return freed;
}

// ---------------------------------------------------------------- callbacks

void CMediaLayer::OnWaveUnloaded(CMediaWave* wave)
{
    // The object is already freed; it serves only as the key.
    m_waves.RemoveChannel(wave);
}

void CMediaLayer::OnPlayWaveDone(CMediaWave* wave, CCallPoolRTP* call)
{
    // A wave that is no longer registered, for instance after UnInitialize cleared the table, has
    // no id to report, so its notice is dropped.
    const std::uint32_t waveId = m_waves.FindId(wave);
    if (waveId == kNone)
        return;
    // A null call is reported as kNone, the same value an unregistered call would give.
    PostPlayWaveDone(waveId, call ? m_channels.FindId(call) : kNone);
}

void CMediaLayer::OnDetectedDigitDTMF(CCallPoolRTP* call, int eventCode, int kind)
{
    const std::uint32_t callId = m_channels.FindId(call);
    if (callId != kNone)
        CMainHandleSIP::OnDetectedDigitDTMF(callId, eventCode, kind);
}

void CMediaLayer::OnAudioSessionLost(CCallPoolRTP* call, CCallPoolRTP*, int)
{
    // The id is taken first because DeleteCallMedia hands the object to the engine for deletion;
    // the call pointer must not be used after that.
    const std::uint32_t callId = m_channels.FindId(call);
    if (callId == kNone)
        return;
    // The channel goes before the layer above hears of the loss, so the
    // silent call is not reported again at the engine's next check.
    DeleteCallMedia(callId);
    // By now the id is out of the table. A per-call request made from this handler fails as an
    // unknown id, and another DeleteCallMedia does nothing.
    CMainHandleSIP::OnCallAudioLost(callId);
}

void CMediaLayer::OnRecordedWaveMemory(CCallPoolRTP* call, const CQuorDataBlock& image)
{
    const std::uint32_t callId = m_channels.FindId(call);
    if (callId != kNone)
        PostRecordedWave(callId, image);
}

void CMediaLayer::OnCallMediaError(CCallPoolRTP* call, int code, const char* text)
{
    // Unlike the callbacks above, an error without a registered call is still passed on, with
    // kNone as its id. A null text becomes an empty string.
    CMainHandleSIP::OnQuorErrorCode(nullptr, call ? m_channels.FindId(call) : kNone, code, text ? text : "");
}
