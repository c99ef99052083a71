// Mutated requests and responses run into one call leg: the input is a list
// of SIP messages separated by NUL bytes, each given the leg's Call-ID and
// handed to the leg (requests and responses alike), with a hang-up and a
// 2-second step between some of them. Nothing may crash or leak, and every
// message the leg sends must serialise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "tests/sip/server/fuzz/FuzzSupport.h"

namespace {

const char kInvite[] =
    "INVITE sip:agent@192.0.2.10 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKinv1\r\n"
    "Record-Route: <sip:198.51.100.1;lr>\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:agent@192.0.2.10>\r\n"
    "Call-ID: fuzz-leg\r\n"
    "CSeq: 10 INVITE\r\n"
    "Contact: <sip:alice@198.51.100.7:5062>\r\n"
    "Supported: 100rel\r\n"
    "Content-Length: 0\r\n\r\n";

void Feed(legtest::LegServer& server, const std::string& text, int op)
{
    CMsgSIP m;
    if (!m.Parse(text.c_str()))
        return;
    m.SetCallId("fuzz-leg");
    m.SetAddress(fuzzsupport::LegSource());
    CCallSIP* leg = server.GetCallPool().FindByCallId("fuzz-leg");
    if (!leg)
        return;
    // Half of the messages skip the dispatch's matching, so wrong tags still
    // reach the handlers.
    if (op % 2) {
        server.OnMessage(m);
    } else if (m.IsRequest()) {
        leg->OnRequest(m, false);
    } else {
        leg->OnResponse(m);
    }
    leg = server.GetCallPool().FindByCallId("fuzz-leg");
    if (!leg)
        return;
    switch (op % 7) {
    case 1: leg->Step2s(); break;
    case 2: leg->SetState(op % 16); break;
    case 3: leg->ApplyRemoteSdp(m); break;
    case 5: leg->Hangup(); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    fuzzsupport::LegRun run(kInvite, "fuzz-leg");
    fuzzsupport::ForEachPart(data, size, [&](const std::string& part, int op) { Feed(run.server, part, op); });
    run.Finish();
    return 0;
}
