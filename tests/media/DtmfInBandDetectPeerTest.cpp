// In-band digits sent into G.711 calls, taken off the wire, decoded and
// handed to an independent DTMF receiver (spandsp's): every digit of the
// tone table must be heard as itself, in both laws.
#include <gtest/gtest.h>

#include <inttypes.h>
#include <spandsp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/CMediaCodecPoolLib.h"
#include "media/CMediaLayerLib.h"
#include "media/CMediaMain.h"
#include "tests/media/CallTestSupport.h"

using namespace calltest;

namespace {

// Runs the whole in-band path once per G.711 law. The engine thread owns the media layer and its
// call, and the far thread owns the UDP socket that collects what the call sends. For each digit
// the test body clears the socket's log, sends on the engine thread and waits until six tone
// packets have arrived. It then tears both ends down on their own threads, decodes the payloads
// into one long signal and compares the receiver's answer with the digit string.
class QuietLayer : public CMediaLayerLib {
public:
    void OnWaveUnloaded(CMediaWave*) override {}
    void OnPlayWaveDone(CMediaWave*, CCallPoolRTP*) override {}
    void OnDetectedDigitDTMF(CCallPoolRTP*, int, int) override {}
    void OnAudioSessionLost(CCallPoolRTP*, CCallPoolRTP*, int) override {}
    void OnRecordedWaveMemory(CCallPoolRTP*, const CQuorDataBlock&) override {}
    void OnCallMediaError(CCallPoolRTP*, int, const char*) override {}
};

// Position is the digit code: index 10 is '*' and 11 is '#'. The send loop counts through the same
// order, so this string is also the expected answer.
const char kDigits[] = "0123456789*#";

class InBandDetect : public ::testing::TestWithParam<int> {};

TEST_P(InBandDetect, EveryDigitIsHeardAfterTheCodec)
{
    const int codec = GetParam();
    IoThread engine;
    IoThread far;
    ASSERT_TRUE(engine.Start("xQuorServerThreadSIP"));
    ASSERT_TRUE(far.Start("xFarEndThread"));
    std::unique_ptr<QuietLayer> layer;
    std::unique_ptr<WireSocket> wire;
    far.Run([&] {
        wire = std::make_unique<WireSocket>();
        ASSERT_TRUE(wire->OpenSocket("127.0.0.1", 0, true));
    });
    CCallPoolRTP* call = nullptr;
    engine.Run([&] {
        layer = std::make_unique<QuietLayer>();
        ASSERT_TRUE(layer->Initialize());
        layer->GetMediaMain()->SetNetworkMediaRTP("127.0.0.1", -1);
        call = layer->CreateCallMedia(1, false);
        ASSERT_NE(call, nullptr);
        int port = -1;
        ASSERT_TRUE(layer->OpenMediaPort(call, port));
        layer->SetRemoteMedia(call, 0, Loopback(), wire->GetListenPort(), CodecList(codec), 101,
                              CMediaCryptoSDES());
    });
    // A failed assertion inside a job only returns from that lambda, so the pointer is checked
    // again here before the test body uses it.
    ASSERT_NE(call, nullptr);

    // One digit at a time: its six 20 ms packets, then the next digit.
    const int payloadType = CQuorCodecList::PayloadTypeOf(codec);
    std::vector<std::vector<std::string>> tones;
    for (int d = 0; d < 12; ++d) {
        wire->wire.Clear();
        engine.Run([&] { EXPECT_TRUE(layer->SendDigitDTMF(true, call, d)); });
        std::vector<std::string> got;
        // The log is recounted from scratch each round because other packets may lie between the
        // tones; n only makes the next round wait for one more arrival.
        for (std::size_t n = 1; got.size() < 6; ++n) {
            ASSERT_TRUE(wire->wire.WaitForCount(n)) << "digit " << d;
            const auto all = wire->wire.Snapshot();
            got.clear();
            // A tone packet is 12 header bytes plus 160 samples with at least one that is not
            // silence, which is 0xFF in mu-law and 0xD5 in A-law.
            for (const auto& p : all)
                if (PayloadType(p) == payloadType && p.size() == 172 && p.find_first_not_of(
                        codec == kCodecPCMU ? '\xFF' : '\xD5', 12) != std::string::npos)
                    got.push_back(p);
        }
        tones.push_back(got);
    }
    engine.Run([&] {
        layer->DeleteCallMedia(call);
        layer.reset();
    });
    far.Run([&] { wire.reset(); });

    // Decoded, with 100 ms of silence between digits, into the receiver.
    CMediaCodecPoolLib pool;
    std::vector<std::int16_t> pcm;
    for (const auto& tone : tones) {
        pcm.insert(pcm.end(), 800, 0);
        for (const auto& p : tone) {
            std::int16_t frame[160];
            ASSERT_TRUE(pool.Decode(codec, reinterpret_cast<const std::uint8_t*>(p.data()) + 12, 160, frame));
            pcm.insert(pcm.end(), frame, frame + 160);
        }
    }
    // The last digit gets the same gap after it as the others: 12 x (800 + 960) + 800 = 21920
    // samples in all.
    pcm.insert(pcm.end(), 800, 0);
    // With no callback given, the receiver stores the digits it hears until dtmf_rx_get collects
    // them.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    ASSERT_NE(rx, nullptr);
    dtmf_rx(rx, pcm.data(), int(pcm.size()));
    char heard[64] = {};
    dtmf_rx_get(rx, heard, sizeof heard - 1);
    dtmf_rx_free(rx);
    EXPECT_EQ(std::string(heard), kDigits);
}

INSTANTIATE_TEST_SUITE_P(Laws, InBandDetect, ::testing::Values(int(kCodecPCMU), int(kCodecPCMA)),
                         [](const auto& i) { return i.param == kCodecPCMU ? std::string("PCMU") : std::string("PCMA"); });

} // namespace
