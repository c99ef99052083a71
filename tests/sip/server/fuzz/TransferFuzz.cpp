// Mutated sipfrag bodies and Refer-To values into a live, confirmed call
// leg that has a REFER of ours under way: the input is a list of parts
// separated by NUL bytes; a part starting with an even byte becomes the
// body of a refer NOTIFY, one starting with an odd byte the Refer-To of a
// REFER from the other side, and between them the transfer is accepted,
// rejected, stepped or sent again. Nothing may crash or leak, every
// message the leg sends must serialise, and a status line that reads must
// give a reason without a line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/server/CCallSIP.h"
#include "tests/sip/server/fuzz/FuzzSupport.h"

namespace {

const char kInvite[] =
    "INVITE sip:agent@192.0.2.10 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKinv1\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "To: <sip:agent@192.0.2.10>\r\n"
    "Call-ID: fuzz-refer\r\n"
    "CSeq: 10 INVITE\r\n"
    "Contact: <sip:alice@198.51.100.7:5062>\r\n"
    "Content-Length: 0\r\n\r\n";

std::string Request(const char* method, int cseq, const std::string& toTag, const std::string& extra,
                    const std::string& body)
{
    return std::string(method) + " sip:agent@192.0.2.10 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.7:5062;branch=z9hG4bKf" + std::to_string(cseq) + "\r\n"
           "From: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
           "To: <sip:agent@192.0.2.10>;tag=" + toTag + "\r\n"
           "Call-ID: fuzz-refer\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Feed(legtest::LegServer& server, const std::string& part, int index)
{
    CCallSIP* leg = server.GetCallPool().FindByCallId("fuzz-refer");
    if (!leg || part.empty())
        return;
    const std::string value = part.substr(1);
    const std::string tag(leg->GetLocalTag());
    std::string text;
    if (static_cast<unsigned char>(part[0]) % 2 == 0) {
        int code = 0;
        CQuorString reason;
        if (CObjREFER::ReadSipfrag(value.c_str(), code, reason) &&
            std::string(reason.GetBuffer()).find("\r\n") != std::string::npos)
            std::abort();
        text = Request("NOTIFY", 20 + index, tag,
                       "Event: refer\r\nSubscription-State: active\r\nContent-Type: message/sipfrag\r\n", value);
    } else {
        text = Request("REFER", 20 + index / 2, tag, "Refer-To: " + value + "\r\nReferred-By: " + value + "\r\n",
                       "");
    }
    CMsgSIP m;
    if (!m.Parse(text.c_str()))
        return;
    m.SetAddress(fuzzsupport::LegSource());
    server.OnMessage(m);
    leg = server.GetCallPool().FindByCallId("fuzz-refer");
    if (!leg)
        return;
    switch (index % 5) {
    case 1: server.AcceptTransferCall(leg->GetId()); break;
    case 2: server.RejectTransferCall(leg->GetId()); break;
    case 3: leg->Step2s(); break;
    case 4: server.SendReqTransferCallBlind(leg->GetId(), value.c_str()); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    fuzzsupport::LegRun run(kInvite, "fuzz-refer");
    CCallSIP* leg = run.Leg();
    leg->SetState(CSIP::kConfirmed);
    leg->SetConnected(true);
    if (!run.server.SendReqTransferCallBlind(leg->GetId(), "7878"))
        std::abort();
    fuzzsupport::ForEachPart(data, size, [&](const std::string& part, int index) { Feed(run.server, part, index); });
    run.Finish();
    return 0;
}
