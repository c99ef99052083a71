/*
 * Codes iLBC in whichever of its two frame modes the data length implies. Encode and Decode first
 * call their Prepare method, which picks the mode, makes sure a coder of that mode exists and
 * stores its block and frame sizes; they then step through the buffers by those sizes. The two
 * directions share no state, so one can run at 30 ms while the other runs at 20. A change of mode
 * replaces the coder and drops its history.
 */
#include "codecs/CiLBC.h"

#include <new>

#include "codecs/IlbcCoder.h"

namespace {

constexpr int kPcmBytes30 = 480;
constexpr int kPcmBytes20 = 320;
constexpr int kFrameBytes30 = 50;
constexpr int kFrameBytes20 = 38;

} // namespace

CiLBC::CiLBC() = default;

CiLBC::~CiLBC()
{
    Reset();
}

int CiLBC::EncoderModeFromLength(int pcmBytes)
{
    // 30 ms is tried first and wins when both fit: 960 bytes are two blocks of 480, not three of
    // 320.
    if (pcmBytes % kPcmBytes30 == 0)
        return 30;
    if (pcmBytes % kPcmBytes20 == 0)
        return 20;
    return -1;
}

int CiLBC::DecoderModeFromLength(int payloadBytes)
{
    // 76 bytes are two 38-byte frames, while 950 bytes, a multiple of both sizes, count as 30 ms
    // frames.
    if (payloadBytes % kFrameBytes30 == 0)
        return 30;
    if (payloadBytes % kFrameBytes20 == 0)
        return 20;
    return -1;
}

bool CiLBC::PrepareEncoder(int pcmBytes)
{
    const int mode = EncoderModeFromLength(pcmBytes);
    if (mode < 0)
        return false;
    if (mode == m_encoderMode && m_encoder)
        return true;
    // Allocated before the old coder is deleted, so a failure leaves that coder, its mode and its
    // sizes intact.
    auto* fresh = new (std::nothrow) ilbc::IlbcEncoderState;
    if (!fresh)
        return false;
    delete m_encoder;
    m_encoder = fresh;
    m_encoderMode = mode;
    m_encoderBlockBytes = mode == 30 ? kPcmBytes30 : kPcmBytes20;
    m_encoderFrameBytes = mode == 30 ? kFrameBytes30 : kFrameBytes20;
    // Must come before the first frame, since new leaves the float arrays of the state unset.
    ilbc_encoder_init(m_encoder, mode);
    return true;
}

bool CiLBC::PrepareDecoder(int payloadBytes)
{
    const int mode = DecoderModeFromLength(payloadBytes);
    if (mode < 0)
        return false;
    if (mode == m_decoderMode && m_decoder)
        return true;
    auto* fresh = new (std::nothrow) ilbc::IlbcDecoderState;
    if (!fresh)
        return false;
    delete m_decoder;
    m_decoder = fresh;
    m_decoderMode = mode;
    m_decoderBlockBytes = mode == 30 ? kPcmBytes30 : kPcmBytes20;
    m_decoderFrameBytes = mode == 30 ? kFrameBytes30 : kFrameBytes20;
    ilbc_decoder_init(m_decoder, mode, 1);
    return true;
}

int CiLBC::EncodeBlock(CiLBC& codec, ilbc::IlbcEncoderState& encoder, uint8_t* frame, const int16_t* pcm)
{
    // Sized for the longer mode; a 20 ms block fills the first 160 entries.
    float block[ilbc::kMaxBlock];
    const int samples = codec.m_encoderBlockBytes / 2;
    for (int i = 0; i < samples; i++)
        block[i] = static_cast<float>(pcm[i]);
    ilbc_encode_frame(frame, block, &encoder);
    return codec.m_encoderFrameBytes;
}

int16_t CiLBC::ToSample(float value)
{
    // The clamp has to come before the cast, because converting a float outside the target's range
    // is undefined. 40000.0 gives 32767 and -1.7 gives -1.
    if (value < -32768.0f)
        return -32768;
    if (value > 32767.0f)
        return 32767;
    return static_cast<int16_t>(value);
}

void CiLBC::DecodeBlock(CiLBC& codec, ilbc::IlbcDecoderState& decoder, int16_t* pcm, const uint8_t* frame)
{
    float block[ilbc::kMaxBlock];
    // The final 1 marks the frame as received; the decoder may still conceal it when its contents
    // cannot be decoded.
    ilbc_decode_frame(block, frame, &decoder, 1);
    const int samples = codec.m_decoderBlockBytes / 2;
    for (int i = 0; i < samples; i++)
        pcm[i] = ToSample(block[i]);
}

void CiLBC::Encode(const int16_t* pcm, int pcmBytes, uint8_t* out)
{
    if (!PrepareEncoder(pcmBytes))
        return;
    // pcm counts samples, so its byte offset is halved: at 30 ms, block 1 reads from pcm + 240 and
    // writes to out + 50.
    for (int k = 0; k * m_encoderBlockBytes < pcmBytes; k++)
        EncodeBlock(*this, *m_encoder, out + k * m_encoderFrameBytes, pcm + k * m_encoderBlockBytes / 2);
}

int CiLBC::GetPcmSize(int payloadBytes)
{
    if (payloadBytes <= 0)
        return 0;
    // Tested in the same order as DecoderModeFromLength, so the size matches what Decode writes.
    // The product comes first because 480 / 50 is not whole: 100 bytes give 960, and 76 give 640.
    if (payloadBytes % kFrameBytes30 == 0)
        return payloadBytes * kPcmBytes30 / kFrameBytes30;
    if (payloadBytes % kFrameBytes20 == 0)
        return payloadBytes * kPcmBytes20 / kFrameBytes20;
    return 0;
}

void CiLBC::Decode(const uint8_t* payload, int payloadBytes, int16_t* pcm)
{
    if (!PrepareDecoder(payloadBytes))
        return;
    for (int k = 0; k * m_decoderFrameBytes < payloadBytes; k++)
        DecodeBlock(*this, *m_decoder, pcm + k * m_decoderBlockBytes / 2, payload + k * m_decoderFrameBytes);
}

int CiLBC::GetPayloadSize()
{
    return kFrameBytes30;
}

void CiLBC::Reset()
{
    delete m_encoder;
    delete m_decoder;
    m_encoder = nullptr;
    m_decoder = nullptr;
    m_encoderBlockBytes = m_encoderFrameBytes = 0;
    m_decoderBlockBytes = m_decoderFrameBytes = 0;
    // No length prepares mode -1, so the next packet in each direction makes a new coder.
    m_encoderMode = m_decoderMode = -1;
}
