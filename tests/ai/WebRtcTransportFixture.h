// A transport driven in-process on the calling framework thread: what it
// would send is captured instead, the far side's binding responses are made
// with the message writer, and its DTLS client is an OpenSSL client over
// memory BIOs. Brings a transport to each state of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/CQuorMainWebRTC.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/StunTestSupport.h"
#include "tests/ai/WebRtcTransportSupport.h"

namespace quortest {

inline constexpr const char* kFarUfrag = "farU";
inline constexpr const char* kFarPassword = "farPasswordOf22chars00";
inline constexpr const char* kFarAddress = "127.0.0.1";
inline constexpr int kFarPort = 45000;

// The service's answer: its credentials, one candidate and the fingerprint
// of its client certificate.
inline std::string FarAnswer(const std::string& fingerprint)
{
    return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") +
           "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 127.0.0.1\r\n" + "a=ice-ufrag:" + kFarUfrag + "\r\n" +
           "a=ice-pwd:" + kFarPassword + "\r\n" + "a=fingerprint:sha-256 " + fingerprint + "\r\n" +
           "a=candidate:1 1 udp 2130706431 " + kFarAddress + " " + std::to_string(kFarPort) + " typ host\r\n";
}

// The transport with its sends captured; the socket stays closed, so
// nothing leaves the process.
class ProbeTransport : public QuorWebRTC::CQuorMainWebRTC {
public:
    explicit ProbeTransport(QuorWebRTC::CQuorLibWebRTC* handle) : CQuorMainWebRTC(handle) { SetOpened("127.0.0.1", 9); }

    void SendRequestTo(const unsigned char* m, int n, const char* a, int p) override
    {
        requests.emplace_back(m, m + n);
        CQuorMainWebRTC::SendRequestTo(m, n, a, p);
    }
    void SendResponse(const unsigned char* m, int n, std::uint32_t a, int p) override
    {
        responses.emplace_back(m, m + n);
        CQuorMainWebRTC::SendResponse(m, n, a, p);
    }
    void OnServerData(const std::uint8_t* data, int length) override
    {
        if (GetRemoteAddress() != 0)
            dtlsOut.emplace_back(data, data + length);
        CQuorMainWebRTC::OnServerData(data, length);
    }
    void OnEncodedRTP(std::uint8_t* packet, int length) override
    {
        if (GetRemoteAddress() != 0)
            rtpOut.emplace_back(packet, packet + length);
        CQuorMainWebRTC::OnEncodedRTP(packet, length);
    }

    void Feed(const std::vector<std::uint8_t>& d, const char* from = kFarAddress, int port = kFarPort)
    {
        OnSocketData(d.data(), static_cast<int>(d.size()), Ipv4(from), port);
    }

    std::vector<std::vector<std::uint8_t>> requests, responses, dtlsOut, rtpOut;
};

// The far side's request to us, keyed with our password.
inline StunBytes FarRequest(ProbeTransport& t, unsigned char id = 9)
{
    const std::string username = std::string(t.GetLocalUfrag().GetBuffer()) + ":" + kFarUfrag;
    return RequestOf(username.c_str(), t.GetLocalPassword().GetBuffer(), id);
}

// Each state of a run, on the calling thread (a framework thread with its
// DTLS context). False when a step does not get there.
inline bool StartRun(ProbeTransport& t, const TestPair& client)
{
    return t.AcceptAnswer(FarAnswer(client.fingerprint).c_str()) && !t.requests.empty();
}

inline bool SelectFarAddress(ProbeTransport& t)
{
    if (t.requests.empty())
        return false;
    t.Feed(SuccessFor(t.requests.back(), kFarPassword, Ipv4(kFarAddress), kFarPort));
    return t.IsIceDone();
}

inline bool Handshake(ProbeTransport& t, DtlsClient& client)
{
    for (int round = 0; round < 20 && !(client.Done() && t.IsDtlsDone()); ++round) {
        client.Step();
        for (const Bytes& record : client.TakeOutput())
            t.Feed(record);
        std::vector<std::vector<std::uint8_t>> out;
        out.swap(t.dtlsOut);
        for (const auto& d : out)
            client.Receive(d);
    }
    return client.Done() && t.IsDtlsDone();
}

}  // namespace quortest
