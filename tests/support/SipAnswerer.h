#pragma once
// A small SIP answerer made of the message layer alone, for tests that put
// sipp's basic UAC against a transport: every received text is parsed into a
// CMsgSIP and answered with BuildResponse and ToText (180 and a 200 with an
// SDP body built through its offer to an INVITE, 200 to anything else but an
// ACK). Callers link the message library; texts are handled on a framework
// thread, whose arena the parser uses.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/CQuorCodecList.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/COfferSDP.h"
#include "sip/message/CPacketBuildSDP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/message/ICallMediaAddrRTP.h"
#include "sip/message/sip_identifiers.h"
#include "tests/support/SocketAddrSupport.h"

namespace quortest {

class LoopbackMedia : public ICallMediaAddrRTP {
public:
    bool GetLocalAddrRTP(const char*, CQuorString& address) override
    {
        address = "127.0.0.1";
        return true;
    }
};

// The message layer's part: one received text in, the texts to send back out.
class Answerer {
public:
    Answerer() : m_sdp(std::make_shared<CPacketBuildSDP>()) { m_codecs.Parse(""); }

    void Answer(const CQuorString& text, const char* ip, int port, int transport, std::vector<std::string>& out)
    {
        Answer(text, UnownedHandle(ip, port, transport), out);
    }
    // The same for a request that came with the transport's handle of its sender.
    void Answer(const CQuorString& text, const CQuorSocketAddrHandle& from, std::vector<std::string>& out)
    {
        CMsgSIP request;
        if (!request.Parse(text)) {
            ++unparsed;
            return;
        }
        CPeerAddrSIP peer;
        peer.Create(from);
        request.SetAddress(peer);

        if (!request.IsRequest() || request.IsAck()) {
            if (request.IsAck())
                ++acks;
            return;
        }
        if (request.IsInvite()) {
            ++invites;
            CQuorString to, tag, callId;
            request.GetToUri(to);
            request.GetCallId(callId);
            // A retransmitted INVITE gets the final answer again, with the
            // tag it had: a provisional one after the final would end the
            // caller's call as an unexpected message.
            const std::string key(callId.GetBuffer());
            std::lock_guard lock(m_tagsMutex);
            auto known = m_tags.find(key);
            if (known != m_tags.end()) {
                Respond(request, 200, "OK", to, CQuorString(known->second.c_str()), true, out);
                return;
            }
            sip_new_tag(tag);
            m_tags.emplace(key, tag.GetBuffer());
            Respond(request, 180, "Ringing", to, tag, false, out);
            Respond(request, 200, "OK", to, tag, true, out);
            return;
        }
        if (request.IsBye())
            ++byes;
        Respond(request, 200, "OK", CQuorString(), CQuorString(), false, out);
    }

    std::atomic<int> invites{0}, acks{0}, byes{0}, unparsed{0}, failed{0};
    CQuorString contactHost = "127.0.0.1";
    int contactPort = 0;
    const char* transportName = "udp";

private:
    void Respond(const CMsgSIP& request, int status, const char* reason, const CQuorString& to, const CQuorString& tag,
                 bool withSdp, std::vector<std::string>& out)
    {
        CMsgSIP response;
        if (!request.BuildResponse(status, reason, response)) {
            ++failed;
            return;
        }
        if (!tag.IsEmpty())
            response.SetTo(to, tag);
        response.BuildContact(contactHost, contactPort, transportName);
        if (withSdp) {
            COfferSDP offer(m_sdp, nullptr, &m_media);
            offer.SetOriginUser("responder");
            offer.SetDirection("sendrecv");
            offer.SetCodecs(m_codecs);
            offer.SetAudioPort(40000);
            response.SetOffer(offer);
        }
        CMsgSIP copy;
        response.PrepareBuildCopy(copy);
        CQuorString text;
        CQuorString body;
        if (!copy.BuildText(text) || (withSdp && (!copy.GetBody(body) || body.Find("m=audio 40000 RTP/AVP") < 0))) {
            ++failed;
            return;
        }
        out.emplace_back(text.GetBuffer(), text.GetLength());
    }

    std::mutex m_tagsMutex;
    std::map<std::string, std::string> m_tags;   // Call-ID -> the To tag it was answered with
    LoopbackMedia m_media;
    std::shared_ptr<CPacketBuildSDP> m_sdp;
    CQuorCodecList m_codecs;
};

}  // namespace quortest
