#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ai/stun_message.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorTimerTickLib.h"

// ICE connectivity checks of one WebRTC transport with STUN binding
// messages and short-term credentials (RFC 8445): binding requests with
// USE-CANDIDATE to every candidate of the answer, retransmitted on a fixed
// schedule; the service's own requests answered; the source of the first
// accepted success response selected as the remote address. There are no
// candidate pairs, priorities, roles or tie-breakers: every request
// nominates.
namespace QuorWebSTUN {

class CMainSTUN;

// The handle the transport holds; the transport implements the callbacks.
// Every callback runs on the transport's thread with no lock held; none may
// destroy the handle.
class CQuorLibSTUN {
public:
    // The transport's own ICE credentials, kept for its lifetime.
    CQuorLibSTUN(const char* localUfrag, const char* localPassword);
    virtual ~CQuorLibSTUN();
    CQuorLibSTUN(const CQuorLibSTUN&) = delete;
    CQuorLibSTUN& operator=(const CQuorLibSTUN&) = delete;

    CMainSTUN& GetSTUN() { return *m_stun; }

    // A binding request for a numeric IPv4 address (network order) and port.
    virtual void SendRequest(const unsigned char* message, int length, std::uint32_t address, int port) = 0;
    // A binding request for a candidate: dotted IPv4 text and a port of 1 to
    // 65535 (nothing else is ever passed).
    virtual void SendRequestTo(const unsigned char* message, int length, const char* address, int port) = 0;
    // A binding response back to the sender of a request.
    virtual void SendResponse(const unsigned char* message, int length, std::uint32_t address, int port) = 0;
    // A success response was accepted from this address and port.
    virtual void OnNegotiated(std::uint32_t address, int port) = 0;
    // The schedule ran out without an accepted success response.
    virtual void OnNegotiationFailed(const char* reason) = 0;

private:
    std::unique_ptr<CMainSTUN> m_stun;
};

// Builders of the three messages; bases of the engine.
class CBindingReqMsg {
protected:
    // type 0x0001, a random transaction id, USERNAME (remote ufrag ":" local
    // ufrag), USE-CANDIDATE, MESSAGE-INTEGRITY keyed with the remote
    // password, FINGERPRINT. Empty when the random source or HMAC fails.
    static std::vector<unsigned char> BuildBindingRequest(const CQuorString& localUfrag, const CQuorString& remoteUfrag,
                                                          const CQuorString& remotePassword);
};

class CResponseSuccessMsg {
protected:
    // type 0x0101, the request's transaction id, XOR-MAPPED-ADDRESS of the
    // sender, MESSAGE-INTEGRITY keyed with the local password, FINGERPRINT.
    static std::vector<unsigned char> BuildSuccessResponse(const unsigned char transactionId[kTransactionIdSize],
                                                           std::uint32_t address, int port,
                                                           const CQuorString& localPassword);
};

class CResponseErrorMsg {
protected:
    // type 0x0111, the request's transaction id, ERROR-CODE 500 "Server
    // Error"; no MESSAGE-INTEGRITY and no FINGERPRINT.
    static std::vector<unsigned char> BuildErrorResponse(const unsigned char transactionId[kTransactionIdSize]);
};

// The engine's framework timers, on the thread that starts them.
class CStunTick : public CQuorTimerTickLib {
protected:
    void OnTimerTick(unsigned int id) override { OnStunTick(id); }
    virtual void OnStunTick(unsigned int id) = 0;
};

class CMainSTUN : public CResponseErrorMsg, public CResponseSuccessMsg, public CBindingReqMsg, public CStunTick {
public:
    static constexpr unsigned int kTimerRetransmit = 4001;   // every 1000 ms
    static constexpr unsigned int kTimerFollowUp = 4003;     // once, 2000 ms
    static constexpr int kRetransmitMs = 1000;
    static constexpr int kFollowUpMs = 2000;

    CMainSTUN(CQuorLibSTUN* owner, const char* localUfrag, const char* localPassword);
    ~CMainSTUN() override;

    // Recognition used by the transport's demultiplexer.
    static bool IsMessage(const unsigned char* data, int length) { return stun_is_message(data, length); }

    // What the answer gave; the lists pair up by index (ports as decimal text).
    void SetRemote(const char* ufrag, const char* password, const std::vector<CQuorString>& addresses,
                   const std::vector<CQuorString>& ports);
    // Builds a binding request, sends it and starts the retransmission
    // schedule; false when it cannot be built.
    bool SendBindingRequest(const char* localUfrag, const char* remoteUfrag);
    // One received STUN message; the transport calls it only for datagrams
    // that IsMessage took, but any bytes are safe.
    void OnMessage(const unsigned char* message, int length, std::uint32_t address, int port);
    // Back to idle: no selected address, both timers stopped, no outstanding
    // request, remote credentials and candidates gone.
    void Reset();

    // A timer fired; also how tests drive the schedule without waiting.
    void OnStunTick(unsigned int id) override;

    bool HasSelectedAddress() const { return m_selectedAddress != 0; }
    std::uint32_t GetSelectedAddress() const { return m_selectedAddress; }
    int GetSelectedPort() const { return m_selectedPort; }
    bool IsRetransmitting() const { return m_retransmitting; }
    bool IsFollowUpPending() const { return m_followUpPending; }
    const std::vector<unsigned char>& GetOutstandingRequest() const { return m_request; }

private:
    void SendStored();
    void OnRequest(const unsigned char* message, int length, const CStunParsed& parsed, std::uint32_t address,
                   int port);
    void OnSuccess(const unsigned char* message, int length, const CStunParsed& parsed, std::uint32_t address,
                   int port);
    void StopRetransmit();

    CQuorLibSTUN* m_owner;
    CQuorString m_localUfrag;
    CQuorString m_localPassword;
    CQuorString m_remoteUfrag;
    CQuorString m_remotePassword;
    std::vector<CQuorString> m_candidateAddresses;
    std::vector<CQuorString> m_candidatePorts;
    // The ufrags of the last SendBindingRequest, for the follow-up request.
    CQuorString m_requestLocalUfrag;
    CQuorString m_requestRemoteUfrag;
    std::uint32_t m_selectedAddress = 0;
    int m_selectedPort = -1;
    std::vector<unsigned char> m_request;
    std::vector<int> m_schedule;
    int m_tick = 0;
    bool m_retransmitting = false;
    bool m_followUpPending = false;
};

}  // namespace QuorWebSTUN

namespace QuorWebRTC {

// The transport's face of the checks (it derives from this and implements
// the callbacks of QuorWebSTUN::CQuorLibSTUN).
class CQuorLibExSTUN : public QuorWebSTUN::CQuorLibSTUN {
public:
    using QuorWebSTUN::CQuorLibSTUN::CQuorLibSTUN;
};

}  // namespace QuorWebRTC
