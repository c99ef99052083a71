// Parses arbitrary bytes as RTP from an exactly sized heap copy (so that the
// sanitizer sees any read past the end); a parsed packet's payload lies inside
// it, and its receive record and a whole-packet send record agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/CMediaCodecPoolLib.h"
#include "media/CAudioPacketTxRTP.h"
#include "media/CAudioRecvPacketRTP.h"
#include "media/CAudioSendFrameRTP.h"
#include "media/RtpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000)
        return 0;
    const int n = static_cast<int>(size);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);

    rtp_header h{};
    if (rtp_parse(copy.get(), n, &h) != 0)
        return 0;
    if (h.payloadOffset < kRtpHeaderBytes || h.payloadLength <= 0 || h.payloadOffset + h.payloadLength > n ||
        h.payloadType > 127)
        std::abort();

    static CMediaCodecPoolLib codecs;
    CAudioRecvPacketRTP rec;
    if (!rec.Fill(&codecs, copy.get(), n))
        return 0;
    int pcmBytes = 0;
    rec.GetDecodedPcm(&pcmBytes);

    auto frame = std::make_unique<CAudioSendFrameRTP>();
    if (!frame->FromPipePacket(&codecs, copy.get(), n))
        std::abort();
    CAudioPacketTxRTP tx;
    std::unique_ptr<uint8_t[]> out(new uint8_t[kRtpHeaderBytes + h.payloadLength]);
    if (frame->Build(tx, 0, 0, out.get(), kRtpHeaderBytes + h.payloadLength) != kRtpHeaderBytes + h.payloadLength ||
        std::memcmp(out.get() + kRtpHeaderBytes, copy.get() + h.payloadOffset, h.payloadLength) != 0)
        std::abort();
    return 0;
}
