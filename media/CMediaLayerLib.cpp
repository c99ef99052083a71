/*
 * Turns the core's requests into work for the media threads. A request on a bound call is packed
 * into a heap CMediaOperation and posted through CMediaMain; the receiving side owns it once the
 * post succeeds, and this side deletes it when the post fails. Codes for which MediaOp::PassesCall
 * holds carry the call pointer itself, so there is nothing to delete. On an unbound call RunOrPost
 * runs the setter here instead, while digits and waves are refused. Calls, waves and recordings
 * themselves are registered and ended in CMediaMain.
 */
#include "media/CMediaLayerLib.h"

#include <algorithm>

#include "media/CCallPoolRTP.h"
#include "media/CMediaMain.h"
#include "media/CMediaOperation.h"
#include "media/CMediaThread.h"
#include "media/CMediaWave.h"

CMediaLayerLib::CMediaLayerLib() : m_main(std::make_unique<CMediaMain>(this))
{
}

CMediaLayerLib::~CMediaLayerLib()
{
    // The derived callbacks are gone by now; UnInitialize stops recordings without a report, so it
    // does not call OnRecordedWaveMemory. The manager's own destructor calls UnInitialize again,
    // which then returns at once.
    m_main->UnInitialize();
    m_main.reset();
}

// Takes over p1 whichever way it goes, so callers must not touch their operation afterwards. A
// post that is refused is dropped: direct does not run on this thread for a bound call.
template <class Fn>
void CMediaLayerLib::RunOrPost(CCallPoolRTP* call, int code, void* p1, std::intptr_t p2, Fn&& direct)
{
    if (call->IsBound()) {
        if (!m_main->PostToCall(call, code, p1, p2) && !MediaOp::PassesCall(code))
            delete static_cast<CMediaOperation*>(p1);
        return;
    }
    // The operation is freed before direct runs, so the lambdas use the caller's arguments and
    // never read op.
    if (!MediaOp::PassesCall(code))
        delete static_cast<CMediaOperation*>(p1);
    direct();
}

bool CMediaLayerLib::Initialize()
{
    return m_main->Initialize();
}

void CMediaLayerLib::UnInitialize()
{
    m_main->UnInitialize();
}

int CMediaLayerLib::GetLastErrorCode() const
{
    return m_main->GetLastErrorCode();
}

CCallPoolRTP* CMediaLayerLib::CreateCallMedia(int callId, bool unbound)
{
    return m_main->CreateCall(callId, unbound);
}

void CMediaLayerLib::DeleteCallMedia(CCallPoolRTP* call)
{
    // A handle whose call was retired earlier is no longer in the live table and stops here.
    if (!call || !m_main->IsLiveCall(call))
        return;
    // Recording ends first, with a report, so a memory recording's image reaches the core while
    // the call is still live; after retirement it would be dropped unreported.
    m_main->StopRecording(call, true);
    m_main->RetireCall(call);
}

bool CMediaLayerLib::OpenMediaPort(CCallPoolRTP* call, int& port)
{
    return m_main->OpenMediaPort(call, port);
}

void CMediaLayerLib::GetLocalMediaAddr(CCallPoolRTP* call, const char* destination, CQuorString& address)
{
    if (!call)
        return;
    int port = 0;
    CQuorString IP;
    // On failure the caller's address stays as it was; the port is read but not passed on.
    if (call->GetLocalAddr(IP, port, destination))
        address = IP;
}

void CMediaLayerLib::SetRemoteMedia(CCallPoolRTP* call, int streamIndex, std::uint32_t remoteIPv4, int remotePort,
                                    const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto)
{
    if (!call || !codecs.HasEntries())
        return;
    // The operation needs its own codec list and crypto state, because the arguments are
    // references that may be gone when the media thread gets to it.
    auto* op = new CMediaOperation;
    op->call = call;
    op->streamIndex = streamIndex;
    op->remoteIPv4 = remoteIPv4;
    op->remotePort = remotePort;
    op->codecs.Copy(codecs);
    op->eventPayloadType = eventPayloadType;
    op->crypto = crypto;
    RunOrPost(call, MediaOp::kRemoteMedia, op, 0, [&] {
        call->ApplyRemoteMedia(streamIndex, remoteIPv4, remotePort, codecs, eventPayloadType, crypto);
    });
}

void CMediaLayerLib::StopCallMedia(CCallPoolRTP* call)
{
    if (call)
        RunOrPost(call, MediaOp::kStopMedia, call, 0, [&] { call->StopCallMedia(); });
}

bool CMediaLayerLib::ConnectCallPipe(CCallPoolRTP* call, const char* pipeName)
{
    // The pipe is connected on this thread; a bound call is then told to read it through
    // kReadPipe, with the call itself as p1.
    if (!call || !call->ConnectPipe(pipeName))
        return false;
    if (call->IsBound())
        m_main->PostToCall(call, MediaOp::kReadPipe, call, 0);
    return true;
}

bool CMediaLayerLib::LinkCallMedia(CCallPoolRTP* recorded, CCallPoolRTP* session)
{
    return m_main->LinkCalls(recorded, session);
}

bool CMediaLayerLib::DetectDigitInBand(CCallPoolRTP* call, bool on)
{
    if (!call)
        return false;
    auto* op = new CMediaOperation;
    op->call = call;
    RunOrPost(call, MediaOp::kDetectInBand, op, on ? 1 : 0, [&] { call->SetDetectInBand(on); });
    return true;
}

bool CMediaLayerLib::DetectDigitRFC2833(CCallPoolRTP* call, bool on, bool parseNegotiated)
{
    if (!call)
        return false;
    auto* op = new CMediaOperation;
    op->call = call;
    op->flag1 = parseNegotiated ? 1 : 0;
    RunOrPost(call, MediaOp::kDetectRFC2833, op, on ? 1 : 0, [&] { call->SetDetectRFC2833(on, parseNegotiated); });
    return true;
}

bool CMediaLayerLib::SendDigitDTMF(bool inBand, CCallPoolRTP* call, int eventCode)
{
    if (!call)
        return false;
    // A digit has no direct path: an unbound call gets error 211 and nothing is queued.
    if (!call->IsBound()) {
        m_main->SetLastErrorCode(CMediaMain::kErrorNotStarted);
        return false;
    }
    auto* op = new CMediaOperation;
    op->call = call;
    op->inBand = inBand ? 1 : 0;
    op->eventCode = eventCode;
    if (!m_main->PostToCall(call, MediaOp::kSendDigit, op, 0)) {
        delete op;
        return false;
    }
    return true;
}

int CMediaLayerLib::GetRecvCodecIndex(CCallPoolRTP* call) const
{
    return call ? call->GetRecvCodecIndex() : -1;
}

int CMediaLayerLib::GetSendCodecIndex(CCallPoolRTP* call) const
{
    return call ? call->GetSendCodecIndex() : -1;
}

bool CMediaLayerLib::MuteCallServerREC(CCallPoolRTP* call, int muteType)
{
    if (!call)
        return false;
    RunOrPost(call, MediaOp::kServerRecMute, call, muteType, [&] { call->SetServerRecMute(muteType); });
    return true;
}

void CMediaLayerLib::CallSessionMuteVoice(CCallPoolRTP* call, bool listen, bool speak)
{
    if (call)
        call->SetMuteVoice(listen, speak);
}

void CMediaLayerLib::SetAudioLostDetection(CCallPoolRTP* call, bool suspend, bool spare)
{
    (void)spare;
    if (!call)
        return;
    auto* op = new CMediaOperation;
    op->call = call;
    op->flag1 = suspend ? 1 : 0;
    RunOrPost(call, MediaOp::kAudioLostCheck, op, 0, [&] { call->SetAudioLostCheck(suspend); });
}

// ---------------------------------------------------------------- waves

CMediaWave* CMediaLayerLib::LoadWave(const char* fileName, const CQuorDataBlock& memory)
{
    return m_main->LoadWave(fileName, memory);
}

void CMediaLayerLib::UnloadWave(CMediaWave* wave, bool& freed)
{
    m_main->UnloadWave(wave, freed);
}

bool CMediaLayerLib::PlayWave(CMediaWave* wave, CCallPoolRTP* call, bool loop, int startPosition)
{
    if (!call || !call->IsBound() || !m_main->IsCachedWave(wave)) {
        m_main->TakeWaveLoadError();
        return false;
    }
    auto* op = new CMediaOperation;
    op->call = call;
    op->wave = wave;
    op->loop = loop ? 1 : 0;
    op->startPosition = startPosition;
    if (!m_main->PostToCall(call, MediaOp::kPlayWave, op, 0)) {
        delete op;
        m_main->TakeWaveLoadError();
        return false;
    }
    // Counted only after a successful post, so a refused play leaves no user behind. The media
    // thread may finish sooner, yet its event is handled on this same server thread, so
    // ReleaseWaveUser cannot come before this line.
    wave->AddUser();
    return true;
}

namespace {
// The wave operations that take a wave or none for every wave of the call.
bool PostWaveOp(CMediaMain& main, int code, CMediaWave* wave, CCallPoolRTP* call, int volume)
{
    // The cache test is skipped for a null wave, which would otherwise fail it and make the
    // whole-call form impossible.
    if (!call || !call->IsBound() || (wave && !main.IsCachedWave(wave))) {
        main.TakeWaveLoadError();
        return false;
    }
    auto* op = new CMediaOperation;
    op->call = call;
    op->wave = wave;
    op->volume = volume;
    if (!main.PostToCall(call, code, op, 0)) {
        delete op;
        main.TakeWaveLoadError();
        return false;
    }
    return true;
}
} // namespace

bool CMediaLayerLib::StopWave(CMediaWave* wave, CCallPoolRTP* call)
{
    return PostWaveOp(*m_main, MediaOp::kStopWave, wave, call, 0);
}

bool CMediaLayerLib::RewindWave(CMediaWave* wave, CCallPoolRTP* call)
{
    return PostWaveOp(*m_main, MediaOp::kRewindWave, wave, call, 0);
}

bool CMediaLayerLib::SetWaveVolume(CMediaWave* wave, CCallPoolRTP* call, int volume)
{
    // A volume of 250 goes out as 100 and -250 as -100.
    return PostWaveOp(*m_main, MediaOp::kWaveVolume, wave, call, std::clamp(volume, -100, 100));
}

bool CMediaLayerLib::SetPlayWaveMode(CCallPoolRTP* call, int mode)
{
    if (!call)
        return false;
    RunOrPost(call, MediaOp::kPlayWaveMode, call, mode, [&] { call->SetPlayMode(mode); });
    return true;
}

// ---------------------------------------------------------------- recording and PCM

bool CMediaLayerLib::StartRecordCall(const char* fileName, CCallPoolRTP* call, int chunkBytes, int type)
{
    return m_main->StartRecording(fileName, call, chunkBytes, type);
}

void CMediaLayerLib::StopRecordCall(CCallPoolRTP* call)
{
    m_main->StopRecording(call, true);
}

void CMediaLayerLib::PauseRecordCall(int pause, CCallPoolRTP* call)
{
    // Pausing applies to file recordings; a memory recording has no file task and the request ends
    // here.
    if (!call || !call->GetFileTask())
        return;
    RunOrPost(call, MediaOp::kPauseRecord, call, pause, [&] { call->SetPause(pause); });
}

bool CMediaLayerLib::SendAudioData(CCallPoolRTP* call, const CQuorDataChunk& chunk)
{
    if (!call)
        return false;
    if (!call->IsBound()) {
        // An unbound call queues the chunk even when the result is false, which then means that no
        // send codec is known yet.
        call->QueuePcm(chunk);
        return call->GetSendCodecIndex() >= 0;
    }
    auto* op = new CMediaOperation;
    op->call = call;
    op->chunk = chunk;
    if (!m_main->PostToCall(call, MediaOp::kQueuePcm, op, 0)) {
        delete op;
        return false;
    }
    return true;
}
