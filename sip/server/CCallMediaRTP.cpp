/*
 * Forwards the media operations of one call leg to the shared media layer, adding the leg's call
 * id to each per-call request. The layer pointer may be null, and each method tests it before use,
 * so a leg without a layer reports failure instead of crashing. Output parameters are set to a
 * defined value before that test. SetRemoteMedia does more than forward: it checks the codecs and
 * converts the address text first.
 */
#include "sip/server/CCallMediaRTP.h"

#include "platform/Ipv4Address.h"
#include "sip/server/CMediaLayer.h"

CCallMediaRTP::CCallMediaRTP(std::uint32_t callId, bool recording, CMediaLayer* mediaLayer)
    : m_callId(callId), m_recording(recording), m_mediaLayer(mediaLayer)
{
    // A failure leaves the leg without a channel; its media operations then
    // fail with the media layer's error.
    if (m_mediaLayer)
        m_mediaLayer->CreateCallMedia(m_callId, m_recording);
}

CCallMediaRTP::~CCallMediaRTP()
{
    // Often the second deletion, since CCallSIP::Hangup deletes the media well before the leg is
    // freed. The layer is not owned and is still called here, so it must outlive every leg made
    // with it.
    DeleteCallMedia();
}

void CCallMediaRTP::DeleteCallMedia()
{
    if (m_mediaLayer)
        m_mediaLayer->DeleteCallMedia(m_callId);
}

bool CCallMediaRTP::HasCallMedia() const
{
    return m_mediaLayer && m_mediaLayer->HasCallMedia(m_callId);
}

bool CCallMediaRTP::ConnectCallPipe(const char* pipeName)
{
    return m_mediaLayer && m_mediaLayer->ConnectCallPipe(m_callId, pipeName);
}

bool CCallMediaRTP::DetectDigitInBand(bool on)
{
    return m_mediaLayer && m_mediaLayer->DetectDigitInBand(m_callId, on);
}

bool CCallMediaRTP::DetectDigitRFC2833(bool on, bool parseNegotiated)
{
    return m_mediaLayer && m_mediaLayer->DetectDigitRFC2833(m_callId, on, parseNegotiated);
}

bool CCallMediaRTP::SendDigitDTMF(bool inBand, int digit)
{
    return m_mediaLayer && m_mediaLayer->SendDigitDTMF(inBand, m_callId, digit);
}

int CCallMediaRTP::GetRecvPayloadType()
{
    return m_mediaLayer ? m_mediaLayer->GetRecvPayloadType(m_callId) : 0;
}

int CCallMediaRTP::GetSendPayloadType()
{
    return m_mediaLayer ? m_mediaLayer->GetSendPayloadType(m_callId) : 0;
}

bool CCallMediaRTP::GetLocalAddrRTP(const char* remoteAddress, CQuorString& localAddress)
{
    // Cleared before the test, because without a media layer the && stops early and the caller
    // would otherwise read an old address.
    localAddress = "";
    return m_mediaLayer && m_mediaLayer->GetLocalAddrRTP(m_callId, remoteAddress, localAddress);
}

bool CCallMediaRTP::OpenMediaPort(int& port)
{
    // Set first for the same reason: with no media layer the call below is skipped and the caller
    // must still see that no port is bound.
    port = -1;
    return m_mediaLayer && m_mediaLayer->OpenMediaPort(m_callId, port);
}

int CCallMediaRTP::GetLastError() const
{
    // Without a layer there is no stored error to ask for, so the leg answers as if its id were
    // unknown.
    return m_mediaLayer ? m_mediaLayer->GetLastError() : CMediaLayer::kErrorUnknownId;
}

bool CCallMediaRTP::MuteCallServerREC(int muteType)
{
    return m_mediaLayer && m_mediaLayer->MuteCallServerREC(m_callId, muteType);
}

bool CCallMediaRTP::CallSessionMuteVoice(bool listen, bool speak)
{
    return m_mediaLayer && m_mediaLayer->CallSessionMuteVoice(m_callId, listen, speak);
}

bool CCallMediaRTP::RewindWave(std::uint32_t waveId)
{
    // The wave operations take the wave id before the call id. Both are 32-bit numbers, so the
    // compiler would not notice a swap.
    return m_mediaLayer && m_mediaLayer->RewindWave(waveId, m_callId);
}

bool CCallMediaRTP::StopWave(std::uint32_t waveId)
{
    return m_mediaLayer && m_mediaLayer->StopWave(waveId, m_callId);
}

bool CCallMediaRTP::SetPlayWaveMode(int mode)
{
    return m_mediaLayer && m_mediaLayer->SetPlayWaveMode(m_callId, mode);
}

bool CCallMediaRTP::SetWaveVolume(std::uint32_t waveId, int volume)
{
    return m_mediaLayer && m_mediaLayer->SetWaveVolume(waveId, m_callId, volume);
}

bool CCallMediaRTP::PlayWave(std::uint32_t waveId, bool loop, int startPosition)
{
    return m_mediaLayer && m_mediaLayer->PlayWave(waveId, m_callId, loop, startPosition);
}

bool CCallMediaRTP::SetAudioLostDetection(bool off, bool second)
{
    return m_mediaLayer && m_mediaLayer->SetAudioLostDetection(m_callId, off, second);
}

bool CCallMediaRTP::PauseRecordCall(int pause)
{
    return m_mediaLayer && m_mediaLayer->PauseRecordCall(pause, m_callId);
}

bool CCallMediaRTP::StartRecordCall(const char* fileName, int recordFormat, int option)
{
    return m_mediaLayer && m_mediaLayer->StartRecordCall(fileName, m_callId, recordFormat, option);
}

bool CCallMediaRTP::StopRecordCall()
{
    return m_mediaLayer && m_mediaLayer->StopRecordCall(m_callId);
}

bool CCallMediaRTP::SendAudioData(const CQuorDataChunk& pcm)
{
    return m_mediaLayer && m_mediaLayer->SendAudioData(m_callId, pcm);
}

void CCallMediaRTP::StopCallMedia()
{
    if (m_mediaLayer)
        m_mediaLayer->StopCallMedia(m_callId);
}

bool CCallMediaRTP::SetRemoteMedia(int streamIndex, const char* remoteAddress, int remotePort,
                                   const CQuorCodecList& codecs, int eventPayloadType, const CMediaCryptoSDES& crypto)
{
    // An empty codec list is refused before the address is parsed, so a stream without a common
    // codec leaves the media layer's settings as they were.
    if (!m_mediaLayer || !codecs.HasEntries())
        return false;
    // 0.0.0.0 is a valid SDP address (a hold); it parses and is applied.
    std::uint32_t address = 0;
    if (!remoteAddress || !QuorParseIPv4(remoteAddress, address))
        return false;
    // The media layer works on a copy, so the caller's crypto stays unchanged;
    // CCallSIP::ApplyRemoteSdp passes the same object for two streams in turn.
    CMediaCryptoSDES copy = crypto;
    m_mediaLayer->SetRemoteMedia(m_callId, streamIndex, address, remotePort, codecs, eventPayloadType, copy);
    return true;
}
