// Arbitrary datagrams into transports in each state of a run: before the
// answer, checking, ICE done (a handshake may start), and connected (set up
// once against an in-process DTLS client). The first byte picks the
// transport, the rest is the datagram. All on one media thread, as in the
// product.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ai/QuorSctpLibrary.h"
#include "media/QuorSrtpLibrary.h"
#include "tests/ai/WebRtcTransportFixture.h"

namespace {

using namespace quortest;

struct World {
    World()
    {
        if (!quor_srtp_startup() || !quor_sctp_startup() || !thread.StartThread("xMediaThread"))
            std::abort();
        client = std::make_unique<TestPair>(MakeTestPair());
        bool ok = false;
        thread.Run([&] {
            ok = QuorWebDTLS::dtls_init_thread_contexts();
            for (int state = 0; state < 4 && ok; ++state) {
                transports[state] = std::make_unique<ProbeTransport>(&handle);
                ProbeTransport& t = *transports[state];
                if (state >= 1)
                    ok = StartRun(t, *client);
                if (ok && state >= 2)
                    ok = SelectFarAddress(t);
                if (ok && state >= 3) {
                    dtls = std::make_unique<DtlsClient>(*client);
                    ok = Handshake(t, *dtls);
                }
            }
        });
        if (!ok)
            std::abort();
    }

    ClosureThread thread;
    RecordingHandle handle;
    std::unique_ptr<TestPair> client;
    std::unique_ptr<DtlsClient> dtls;
    std::unique_ptr<ProbeTransport> transports[4];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4097)
        return 0;
    static World* world = new World();
    ProbeTransport& t = *world->transports[data[0] & 3];
    // An exact-size copy, so the sanitizer sees any read past the datagram.
    const std::vector<std::uint8_t> datagram(data + 1, data + size);
    world->thread.Run([&] {
        t.Feed(datagram);
        // What the captures hold is not needed; keep them from growing.
        t.requests.clear();
        t.responses.clear();
        t.dtlsOut.clear();
        t.rtpOut.clear();
    });
    world->handle.Clear();
    return 0;
}
