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
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/LegTestSupport.h"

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

// Where every message of the run comes from: the catch-all line of UDP
// takes it, so the INVITE makes the leg.
CPeerAddrSIP Source() { return legtest::Peer("198.51.100.7", 5062); }

void Feed(legtest::LegServer& server, const std::string& text, int op)
{
    CMsgSIP m;
    if (!m.Parse(text.c_str()))
        return;
    m.SetCallId("fuzz-leg");
    m.SetAddress(Source());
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
    legtest::EventLog events;
    {
        legtest::LegServer server;
        server.UseTarget(&events);
        server.GetLines().Add(new CLineSIP(1, CLineSIP::kTransportUDP, "<sip:any@192.0.2.10>", "any", "any", "",
                                           "192.0.2.10", CLineSIP::kCatchAllAddress, -1));
        CMsgSIP invite;
        invite.Parse(kInvite);
        invite.SetAddress(Source());
        server.OnMessage(invite);
        if (!server.GetCallPool().FindByCallId("fuzz-leg"))
            std::abort();                        // the catch-all line must take the INVITE
        const std::string input(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        int op = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('\0', start);
            if (end == std::string::npos)
                end = input.size();
            Feed(server, input.substr(start, end - start), op++);
            start = end + 1;
        }
        if (CCallSIP* leg = server.GetCallPool().FindByCallId("fuzz-leg"))
            leg->Hangup();
        for (const auto& s : server.sent) {
            if (s.text == "<unserialisable>")
                std::abort();
        }
        server.UseTarget(nullptr);
    }
    return 0;
}
