#pragma once
// A small SIP answerer made of the message layer alone, for tests that put
// sipp's basic UAC against a transport: every received text is parsed into a
// CMsgSIP and answered with BuildResponse and ToText (180 and a 200 with an
// SDP body built through its offer to an INVITE, 200 to anything else but an
// ACK). Over an unreliable transport it also sends its 200 to an INVITE
// again until the ACK comes, as a UAS core must. Callers link the message
// library; texts are handled on a framework thread, whose arena the parser
// uses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
    using Clock = std::chrono::steady_clock;
    // Sends a text once more to the sender of the request being answered.
    using Resend = std::function<void(const std::string&)>;
    // RFC 3261 timers: the first 2xx retransmission after T1, doubling up
    // to T2, and none after 64*T1 (13.3.1.4).
    static constexpr auto kT1 = std::chrono::milliseconds(500);
    static constexpr auto kT2 = std::chrono::milliseconds(4000);

    Answerer() : m_sdp(std::make_shared<CPacketBuildSDP>()) { m_codecs.Parse(""); }

    void Answer(const CQuorString& text, const char* ip, int port, int transport, std::vector<std::string>& out,
                Resend resend = {})
    {
        Answer(text, UnownedHandle(ip, port, transport), out, std::move(resend));
    }
    // The same for a request that came with the transport's handle of its
    // sender. resend, given for an unreliable transport, keeps the 200 to a
    // new INVITE for ResendDue until its ACK arrives: once the caller has
    // its 180 it no longer retransmits the INVITE, so a 200 lost after the
    // 180 got through is recovered by the 200's retransmission alone.
    void Answer(const CQuorString& text, const CQuorSocketAddrHandle& from, std::vector<std::string>& out,
                Resend resend = {})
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
            if (request.IsAck()) {
                ++acks;
                CQuorString callId;
                request.GetCallId(callId);
                std::lock_guard lock(m_tagsMutex);
                m_unacknowledged.erase(callId.GetBuffer());
            }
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
            const std::size_t before = out.size();
            Respond(request, 200, "OK", to, tag, true, out);
            if (resend && out.size() > before) {
                const Clock::time_point sent = now();
                m_unacknowledged[key] = Unacknowledged{out.back(), std::move(resend), sent + kT1, kT1, sent + 64 * kT1};
            }
            return;
        }
        if (request.IsBye())
            ++byes;
        Respond(request, 200, "OK", CQuorString(), CQuorString(), false, out);
    }

    // Sends again every kept 200 whose time has come, and drops those that
    // went unacknowledged for 64*T1. Called on the thread that answers.
    void ResendDue()
    {
        const Clock::time_point at = now();
        std::vector<std::pair<Resend, std::string>> due;
        {
            std::lock_guard lock(m_tagsMutex);
            for (auto it = m_unacknowledged.begin(); it != m_unacknowledged.end();) {
                Unacknowledged& u = it->second;
                if (at >= u.giveUp) {
                    it = m_unacknowledged.erase(it);
                    continue;
                }
                if (at >= u.due) {
                    due.emplace_back(u.resend, u.text);
                    u.interval = std::min<Clock::duration>(2 * u.interval, kT2);
                    u.due = at + u.interval;
                }
                ++it;
            }
        }
        for (auto& [send, text] : due) {
            ++resent;
            send(text);
        }
    }
    // When ResendDue has something to do next; Clock::time_point::max() when nothing is kept.
    Clock::time_point NextResend() const
    {
        std::lock_guard lock(m_tagsMutex);
        Clock::time_point next = Clock::time_point::max();
        for (const auto& [callId, u] : m_unacknowledged)
            next = std::min(next, std::min(u.due, u.giveUp));
        return next;
    }

    std::atomic<int> invites{0}, acks{0}, byes{0}, unparsed{0}, failed{0};
    std::atomic<int> resent{0};                  // 200s sent again
    CQuorString contactHost = "127.0.0.1";
    int contactPort = 0;
    const char* transportName = "udp";
    // The time source of the retransmissions; tests of the timing set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    struct Unacknowledged {
        std::string text;
        Resend resend;
        Clock::time_point due;
        Clock::duration interval;
        Clock::time_point giveUp;
    };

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

    mutable std::mutex m_tagsMutex;
    std::map<std::string, std::string> m_tags;   // Call-ID -> the To tag it was answered with
    std::map<std::string, Unacknowledged> m_unacknowledged;   // Call-ID -> its 200 awaiting the ACK
    LoopbackMedia m_media;
    std::shared_ptr<CPacketBuildSDP> m_sdp;
    CQuorCodecList m_codecs;
};

}  // namespace quortest
