#pragma once
#include <cstdint>
#include <memory>

typedef struct srtp_ctx_t_ srtp_ctx_t;

// SRTP of the WebRTC leg, keyed from the DTLS handshake. Two libsrtp sessions,
// inbound and outbound, each made on its first packet. The library is started
// by the component (media/QuorSrtpLibrary's count); these sessions assume it.
namespace QuorWebSRTP {

// Key and salt of one side: 16 + 14 bytes.
inline constexpr int kKeyMaterialBytes = 30;

class CMainSRTP;

// The transport's side. It owns the SRTP object.
class CQuorLibSRTP {
public:
    CQuorLibSRTP();
    virtual ~CQuorLibSRTP();
    CQuorLibSRTP(const CQuorLibSRTP&) = delete;
    CQuorLibSRTP& operator=(const CQuorLibSRTP&) = delete;

    CMainSRTP* GetMainSRTP() const { return m_mainSRTP.get(); }
    void DeleteMainSRTP();

    // Packets are valid only during the call.
    virtual void OnDecodedRTP(std::uint8_t* packet, int length) = 0;
    virtual void OnDecodeRTPFailed() = 0;
    virtual void OnDecodedRTCP(std::uint8_t* packet, int length) = 0;
    virtual void OnDecodeRTCPFailed() = 0;
    virtual void OnEncodedRTP(std::uint8_t* packet, int length) = 0;
    virtual void OnEncodeRTPFailed() = 0;
    virtual void OnEncodedRTCP(std::uint8_t* packet, int length) = 0;
    virtual void OnEncodeRTCPFailed() = 0;

private:
    std::unique_ptr<CMainSRTP> m_mainSRTP;
};

// The keys of one direction and its session.
struct CSrtpDirection {
    std::uint8_t clientKey[kKeyMaterialBytes] = {};
    std::uint8_t serverKey[kKeyMaterialBytes] = {};
    bool keysPresent = false;
    bool serverRole = true;
    bool open = false;
    srtp_ctx_t* session = nullptr;
};

// Inbound: SRTP and SRTCP from the remote side to plain packets.
class CSrtpToRtp {
public:
    virtual ~CSrtpToRtp() = default;
    virtual void OnDecodedRTP(std::uint8_t* packet, int length) = 0;
    virtual void OnDecodeRTPFailed() = 0;
    virtual void OnDecodedRTCP(std::uint8_t* packet, int length) = 0;
    virtual void OnDecodeRTCPFailed() = 0;

protected:
    CSrtpDirection m_inbound;
};

// Outbound: plain RTP to SRTP, in a buffer that only grows.
class CRtpToSrtp {
public:
    virtual ~CRtpToSrtp();
    virtual void OnEncodedRTP(std::uint8_t* packet, int length) = 0;
    virtual void OnEncodeRTPFailed() = 0;
    virtual void OnEncodedRTCP(std::uint8_t* packet, int length) = 0;
    virtual void OnEncodeRTCPFailed() = 0;

protected:
    CSrtpDirection m_outbound;
    std::uint8_t* m_buffer = nullptr;
    int m_capacity = 0;
};

class CMainSRTP : public CSrtpToRtp, public CRtpToSrtp {
public:
    explicit CMainSRTP(CQuorLibSRTP* owner) : m_owner(owner) {}
    ~CMainSRTP() override;
    CMainSRTP(const CMainSRTP&) = delete;
    CMainSRTP& operator=(const CMainSRTP&) = delete;

    // The 60 bytes of the DTLS export (client key 16, server key 16, client
    // salt 14, server salt 14) and the transport's role. Sessions are made on
    // first use. False, with nothing changed, for any other length.
    bool SetKeys(const std::uint8_t* keys, int length, bool serverRole);
    // The inbound session takes the client's keys in the server role (the
    // remote side writes with them), the outbound one the server's.
    bool OpenInbound();
    bool OpenOutbound();

    // In place on a received datagram; the result comes back through the
    // owner's decoded or failed callbacks.
    void UnprotectRTP(std::uint8_t* packet, int length);
    void UnprotectRTCP(std::uint8_t* packet, int length);
    // Copies the packet into the outbound buffer and protects it there.
    void ProtectRTP(const std::uint8_t* packet, int length);
    // Frees both sessions and the buffer; keys are absent until set again.
    void Reset();

    void OnDecodedRTP(std::uint8_t* packet, int length) override { m_owner->OnDecodedRTP(packet, length); }
    void OnDecodeRTPFailed() override { m_owner->OnDecodeRTPFailed(); }
    void OnDecodedRTCP(std::uint8_t* packet, int length) override { m_owner->OnDecodedRTCP(packet, length); }
    void OnDecodeRTCPFailed() override { m_owner->OnDecodeRTCPFailed(); }
    void OnEncodedRTP(std::uint8_t* packet, int length) override { m_owner->OnEncodedRTP(packet, length); }
    void OnEncodeRTPFailed() override { m_owner->OnEncodeRTPFailed(); }
    void OnEncodedRTCP(std::uint8_t* packet, int length) override { m_owner->OnEncodedRTCP(packet, length); }
    void OnEncodeRTCPFailed() override { m_owner->OnEncodeRTCPFailed(); }

private:
    static bool Open(CSrtpDirection& direction, bool inbound);
    static void Close(CSrtpDirection& direction);

    CQuorLibSRTP* m_owner;
};

}  // namespace QuorWebSRTP
