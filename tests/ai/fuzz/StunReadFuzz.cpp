// The STUN reader and the checks' message handling on arbitrary datagrams:
// nothing is read past the datagram, and whatever comes back is well framed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ai/CMainSTUN.h"
#include "ai/stun_message.h"

namespace {

struct Sink : QuorWebRTC::CQuorLibExSTUN {
    Sink() : CQuorLibExSTUN("0a1b2c3d", "00112233445566778899aabbccddeeff") {}
    void SendRequest(const unsigned char*, int, std::uint32_t, int) override {}
    void SendRequestTo(const unsigned char*, int, const char*, int) override {}
    void SendResponse(const unsigned char* m, int n, std::uint32_t, int) override
    {
        if (!QuorWebSTUN::stun_is_message(m, n))
            std::abort();
    }
    void OnNegotiated(std::uint32_t, int) override {}
    void OnNegotiationFailed(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // An exact-size copy, so the sanitizer sees any read past the datagram.
    std::vector<unsigned char> datagram(data, data + size);
    const int length = static_cast<int>(size);
    QuorWebSTUN::CStunParsed parsed;
    if (QuorWebSTUN::stun_parse(datagram.data(), length, parsed)) {
        QuorWebSTUN::stun_check_integrity(datagram.data(), length, parsed, "key", 3);
        QuorWebSTUN::stun_check_fingerprint(datagram.data(), length, parsed);
    }
    static Sink sink;
    sink.GetSTUN().SetRemote("Ja9p", "jMGu3Oca9ssWfGdTwJZjj7", {"127.0.0.1"}, {"9"});
    sink.GetSTUN().OnMessage(datagram.data(), length, 0x0100007f, 9);
    sink.GetSTUN().Reset();
    return 0;
}
