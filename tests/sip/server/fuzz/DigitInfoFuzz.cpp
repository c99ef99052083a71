// INFO bodies of every shape into a call's dialog. The first byte of the
// input holds flags, the rest is the body. Flags: bit 0 sends the INFO a
// second time, unchanged (a retransmission), bit 1 sends it as wire text with
// the body in it instead of setting the body on a parsed request, bit 2
// runs the 60 s sweep, bits 3-4 pick the Content-Type. A digit read from
// a body must be one of the 17 codes, a retransmission must raise nothing,
// and every answer must serialise and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CCallSIP.h"
#include "sip/server/CDetectDigitINFO.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/fuzz/FuzzSupport.h"

namespace {

class FuzzTarget : public fuzzsupport::QuietTarget {
public:
    void OnDetectedDigitDTMF(std::uint32_t, int digit, int type, bool) override
    {
        if (digit < 0 || digit > 16 || type != CDetectDigitINFO::kTypeInfo)
            std::abort();
        ++digits;
    }
    int digits = 0;
};

struct World {
    fuzzsupport::ServerThread thread;
    FuzzTarget target;
    fuzzsupport::CheckedServer* server = nullptr;
    std::string toTag;
    int cseq = 10;

    World()
    {
        thread.Run([this] {
            server = new fuzzsupport::CheckedServer;
            server->Attach(&target);
            server->GetLines().Add(new CLineSIP(9, 0, "<sip:any@127.0.0.1>", "any", "any", "", "127.0.0.1",
                                                CLineSIP::kCatchAllAddress, 0));
            Feed("INVITE sip:agent@127.0.0.1 SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKfi\r\n"
                 "From: <sip:alice@127.0.0.1>;tag=fa\r\nTo: <sip:agent@127.0.0.1>\r\n"
                 "Call-ID: fuzz-info\r\nCSeq: 1 INVITE\r\n"
                 "Contact: <sip:alice@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n");
            CCallSIP* leg = server->GetCallPool().FindByCallId("fuzz-info");
            if (!leg)
                std::abort();
            toTag = leg->GetLocalTag();
            server->DetectDigitDTMF(1, leg->GetCallId(), true);
        });
    }

    std::string Head(int number, const char* contentType, std::size_t length) const
    {
        return "INFO sip:agent@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKin" + std::to_string(number) + "\r\n"
               "From: <sip:alice@127.0.0.1>;tag=fa\r\nTo: <sip:agent@127.0.0.1>;tag=" + toTag + "\r\n"
               "Call-ID: fuzz-info\r\nCSeq: " + std::to_string(number) + " INFO\r\n"
               "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    void Feed(const std::string& text) { fuzzsupport::FeedFromPhone(*server, text); }
    void FeedParsed(CMsgSIP& message) { fuzzsupport::FeedFromPhone(*server, message); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    static World* world = new World;
    const std::uint8_t flags = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    world->thread.Run([&] {
        static const char* const types[] = {"application/dtmf-relay", "application/dtmf", "text/plain",
                                            "application/sdp"};
        const char* type = types[(flags >> 3) & 3];
        ++world->cseq;
        int code = 0;
        const std::string text(body.c_str());
        const bool readable = CDetectDigitINFO::ReadSignal(text.c_str(), code);
        if (readable && (code < 0 || code > 16))
            std::abort();
        auto send = [&] {
            if (flags & 2) {
                world->Feed(world->Head(world->cseq, type, body.size()) + body);
            } else {
                CMsgSIP info;
                if (info.Parse(world->Head(world->cseq, type, 0).c_str()) && info.SetBody(type, text.c_str()))
                    world->FeedParsed(info);
            }
        };
        send();
        if (flags & 1) {
            const int before = world->target.digits;
            send();
            if (world->target.digits != before)
                std::abort();
        }
        if (flags & 4)
            world->server->OnTickCode(205);
    });
    return 0;
}
