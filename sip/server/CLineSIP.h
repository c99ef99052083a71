#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CSocketHandleSIP.h"

// The record of one line: an account of the host's at an outside SIP server,
// or the catch-all line (server address "255.255.255.255", port 0 or -1) that
// takes requests from anywhere on its transport and is never dialled through.
// Server thread only.
class CLineSIP : public CSocketHandleSIP {
public:
    static constexpr int kTransportUDP = 0;
    static constexpr int kTransportTCP = 1;
    static constexpr int kTransportTLS = 2;
    static constexpr const char* kCatchAllAddress = "255.255.255.255";

    // The API's line type: 1 TCP, 2 TLS, anything else UDP.
    static int TransportFromLineType(int lineType);

    CLineSIP(std::uint32_t lineId, int transport, const char* addressOfRecord, const char* user, const char* login,
             const char* password, const char* domain, const char* serverAddress, int serverPort);

    // The server address and port on the line's transport into the peer
    // address; false with the transport's error as the line's last error.
    bool Resolve();
    // Connects the resolved handle again (a line registration starting).
    bool Reconnect();

    bool IsCatchAll() const;
    bool IsUDP() const { return m_transport == kTransportUDP; }
    bool IsTCP() const { return m_transport == kTransportTCP; }
    bool IsTLS() const { return m_transport == kTransportTLS; }
    // The transport of a peer address in this record's numbering; -1 without one.
    static int TransportOf(const CPeerAddrSIP& peer);

    std::uint32_t GetLineId() const { return m_lineId; }
    int GetTransport() const { return m_transport; }
    // "udp", "tcp" or "tls".
    const char* GetTransportName() const;
    const CQuorString& GetAddressOfRecord() const { return m_addressOfRecord; }
    const CQuorString& GetUserName() const { return m_user; }
    const CQuorString& GetAuthLogin() const { return m_login; }
    const CQuorString& GetAuthPassword() const { return m_password; }
    const CQuorString& GetDomain() const { return m_domain; }
    const CQuorString& GetServerAddress() const { return m_serverAddress; }
    int GetServerPort() const { return m_serverPort; }
    const CPeerAddrSIP& GetPeerAddr() const { return m_peer; }
    int GetLastError() const { return m_lastError; }

    // Addresses an out-of-dialog request (a call, MESSAGE, SUBSCRIBE or
    // NOTIFY) through this line: request URI of the target at the server
    // with the line's transport, From the address of record when the caller
    // pair is empty (else the caller at the line's domain), To the target at
    // the line's domain, the Contact user (contactUser, else the line's user,
    // else the caller display), and the server as destination. authUser and
    // authPassword get the line's credentials. False for the catch-all line,
    // an unresolved line or a header that cannot be set.
    bool AddressRequest(CMsgSIP& request, const char* callerDisplay, const char* callerUser,
                        const char* targetDisplay, const char* targetUser, const char* contactUser,
                        CQuorString& authUser, CQuorString& authPassword) const;
    // The Contact user AddressRequest gives a request: contactUser, else the
    // line's user name, else the caller display.
    const char* ContactUserFor(const char* callerDisplay, const char* contactUser) const;

private:
    int m_lastError = 0;
    std::uint32_t m_lineId;
    CQuorString m_addressOfRecord;
    CQuorString m_user;
    CQuorString m_login;
    CQuorString m_password;
    CQuorString m_domain;
    int m_transport;
    CQuorString m_serverAddress;
    int m_serverPort;
    CPeerAddrSIP m_peer;
};

// The server's lines by line id. Owns its records. Server thread only.
class CLineTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 1024;

    CLineTableSIP();
    ~CLineTableSIP() { FreeAll(); }
    CLineTableSIP(const CLineTableSIP&) = delete;
    CLineTableSIP& operator=(const CLineTableSIP&) = delete;

    // Takes the record: stored when it is the catch-all line or resolves, and
    // 0 returned; otherwise freed, with the resolution's error returned (230
    // when its id is taken).
    int Add(CLineSIP* line);
    CLineSIP* Find(std::uint32_t lineId) const;
    // The record freed; false when there is none.
    bool Remove(std::uint32_t lineId);
    void FreeAll();
    bool IsEmpty() const { return m_lines.IsEmpty(); }
    std::uint32_t GetCount() const { return m_lines.GetCount(); }

    // The line a request came through: the only line at the request's peer
    // address, else the first one there whose address of record holds the
    // user text (ASCII case folded); null when none.
    CLineSIP* FindForRequest(const char* user, const CPeerAddrSIP& peer) const;
    // The first catch-all line on the transport of the peer address.
    CLineSIP* FindCatchAll(const CPeerAddrSIP& peer) const;

    using Position = CQuorHash<std::uint32_t, CLineSIP*>::Position;
    Position GetStartPosition() const { return m_lines.GetStartPosition(); }
    CLineSIP* GetNext(Position& pos) const;

private:
    CQuorHash<std::uint32_t, CLineSIP*> m_lines;
};
