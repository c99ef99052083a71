// A host on the server thread that decides registrations (as RegisterHost)
// and accepts every incoming call of a line, hanging it up once connected,
// each by a job posted back to the server thread after the event, as the
// layer above does.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "bench/RegisterLoadSupport.h"
#include "runtime/CQuorCodecList.h"
#include "sip/server/CCallSIP.h"

namespace quorbench {

class CallHost : public RegisterHost {
public:
    static constexpr int kAccept = 3;
    static constexpr int kHangup = 4;
    long accepted = 0;
    long refusedCalls = 0;

protected:
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        if (id != kAccept && id != kHangup) {
            RegisterHost::OnCall(id, p1, p2);
            return;
        }
        CCallSIP* leg = server->GetCallPool().Find(static_cast<std::uint32_t>(p2));
        if (!leg) {
            ++refusedCalls;
            return;
        }
        if (id == kAccept) {
            CQuorCodecList codecs;
            codecs.Parse("32");
            if (leg->Accept(0, codecs, CMediaCryptoSDES(), ""))
                ++accepted;
            else
                ++refusedCalls;
            return;
        }
        leg->Hangup();
        server->GetCallPool().Close(leg);
    }
};

class CallHostEvents : public RegisterHostEvents {
public:
    explicit CallHostEvents(CallHost& host) : RegisterHostEvents(host), m_host(host) {}
    void OnIncomingCallLine(std::uint32_t callId, std::uint32_t, const char*, const char*, const char*, const char*,
                            const char*, const char*, const char*, int, int) override
    {
        m_host.PostCall(CallHost::kAccept, nullptr, static_cast<std::intptr_t>(callId), false, false);
    }
    void OnCallConnected(std::uint32_t callId) override
    {
        m_host.PostCall(CallHost::kHangup, nullptr, static_cast<std::intptr_t>(callId), false, false);
    }

private:
    CallHost& m_host;
};

// The caller's side of a call without media at path: INVITE with SDP, 100
// and 180 optional, 200, ACK, then the answering side's BYE and its 200.
inline void WriteCallUac(const std::string& path)
{
    std::ofstream(path) << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uac-call">
  <send><![CDATA[
      INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@[local_ip]>;tag=[pid]b[call_number]
      To: <sip:[service]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=caller 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [local_ip]
      t=0 0
      m=audio 4000 RTP/AVP 0 8
      a=sendrecv

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rrs="true"/>
  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:caller@[local_ip]>;tag=[pid]b[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv request="BYE"/>
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

  ]]></send>
</scenario>
)";
}

}  // namespace quorbench
