// MESSAGE traffic of every shape into the chat object, with the host
// deciding. The first byte of the input holds flags, the rest is a SIP
// message text from 127.0.0.1:5070, where the user alice is registered (a
// catch-all line takes everything else). Flags: bits 0-1 the host's answer
// to a received message (accept, reject, challenge, none); bit 2 sends a
// MESSAGE to alice first and makes the input an answer to it ("$CALLID" and
// "$CSEQ" in the text become that MESSAGE's); bit 3 feeds the text twice;
// bits 4-5 the kind sent (text, active, idle, or a SUBSCRIBE for carol's
// presence instead); bit 6 runs a 2 s pass and the 30 s expiry, bit 7 the 60 s
// sweep. After a challenge, "NONCE" in the text becomes the nonce sent and
// the text is fed once more. An incoming SUBSCRIBE is answered 202, relayed
// to alice or refused 403 by the same bits 0-1. Every message the server
// sends must serialise and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CChatMsgSIP.h"
#include "sip/server/CChatSubScrbSIP.h"
#include "sip/server/CLineSIP.h"
#include "tests/sip/server/fuzz/FuzzSupport.h"

namespace {

class FuzzTarget : public fuzzsupport::QuietTarget {
public:
    void OnChatMessageIncoming(std::uint32_t id, int, int, std::uint32_t, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, int) override
    {
        lastChat = id;
    }
    void OnSubscribeRequestIncoming(std::uint32_t id, int, int, std::uint32_t, const char*, const char*,
                                    const char*, const char*, const char*, const char*, int) override
    {
        lastSubscribe = id;
    }
    std::uint32_t lastChat = CChatMsgSIP::kNoId;
    std::uint32_t lastSubscribe = CChatMsgSIP::kNoId;
};

// Keeps what an answer to our last request and a reply to our challenge must carry.
class FuzzServer : public fuzzsupport::CheckedServer {
public:
    std::string lastCSeq;
    std::string lastCallId;
    std::string lastNonce;

protected:
    void OnChecked(const CMsgSIP& message, CMsgSIP& back) override
    {
        if (message.IsRequest()) {
            CQuorString method, number;
            message.GetCSeqMethodNumber(method, number);
            lastCSeq = number.GetBuffer();
            CQuorString callId;
            message.GetCallId(callId);
            lastCallId = callId.GetBuffer();
        } else if (message.GetStatusCode() == 401) {
            CQuorString realm, qop, nonce, opaque;
            back.GetChallenge(realm, qop, nonce, opaque);
            lastNonce = nonce.GetBuffer();
        }
    }
};

void Replace(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

struct World {
    fuzzsupport::ServerThread thread;
    FuzzTarget target;
    FuzzServer* server = nullptr;

    World()
    {
        thread.Run([this] {
            server = new FuzzServer;
            server->Attach(&target);
            server->GetUserPool().AddUser("alice", "secret", "");
            CMsgSIP reg;
            reg.Parse("REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKf\r\n"
                      "From: <sip:alice@127.0.0.1>;tag=f\r\nTo: <sip:alice@127.0.0.1>\r\n"
                      "Call-ID: fuzz-reg\r\nCSeq: 1 REGISTER\r\n"
                      "Contact: <sip:alice@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n");
            server->GetUserPool().SetRegistered(&reg, server->GetUserPool().FindUser("alice"), fuzzsupport::Phone(),
                                                3600, 1);
            server->GetLines().Add(new CLineSIP(9, 0, "<sip:any@127.0.0.1>", "any", "any", "pw", "127.0.0.1",
                                                CLineSIP::kCatchAllAddress, 0));
        });
    }

    void Feed(const std::string& text) { fuzzsupport::FeedFromPhone(*server, text); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static World* world = new World;
    const std::uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    world->thread.Run([&] {
        FuzzServer& server = *world->server;
        FuzzTarget& target = world->target;
        if (flags & 4) {
            static const int kinds[] = {102, 100, 101};
            const int kind = (flags >> 4) & 3;
            if (kind == 3)
                server.SendReqSubscribeUser("alice", "carol");
            else
                server.SendChatMessageUser("fuzz", "alice", kinds[kind], "text");
            Replace(text, "$CALLID", server.lastCallId);
            Replace(text, "$CSEQ", server.lastCSeq);
        }
        target.lastChat = CChatMsgSIP::kNoId;
        target.lastSubscribe = CChatSubScrbSIP::kNoId;
        world->Feed(text);
        if (flags & 8)
            world->Feed(text);
        if (target.lastChat != CChatMsgSIP::kNoId) {
            switch (flags & 3) {
            case 0: server.RespondChatMessage(target.lastChat); break;
            case 1: server.RespondChatMessage(target.lastChat, 486, "Busy Here"); break;
            case 2:
                server.lastNonce.clear();
                if (server.RespondChatMessage(target.lastChat, "alice", "secret") && !server.lastNonce.empty()) {
                    Replace(text, "NONCE", server.lastNonce);
                    world->Feed(text);
                }
                break;
            default: break;
            }
        }
        if (target.lastSubscribe != CChatSubScrbSIP::kNoId) {
            switch (flags & 3) {
            case 0: server.SendSubscribeStatusResponse(target.lastSubscribe, 202, "Accepted"); break;
            case 1: server.ReSendReqSubscribeUser(target.lastSubscribe, "alice", "carol"); break;
            case 2: server.SendSubscribeStatusResponse(target.lastSubscribe, 403, "Forbidden"); break;
            default: break;
            }
        }
        if (flags & 64) {
            server.OnTickCode(201);
            server.OnTickCode(204);
        }
        if (flags & 128)
            server.OnTickCode(205);
    });
    return 0;
}
