#pragma once
#include <cstdint>
#include <memory>

#include "platform/UniqueFd.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"

// One SIP message cut from a stream, carried from the socket's pool worker to
// its owner half as the payload of event code 103. The bytes are a copy, so
// the worker's receive buffer is never shared; the framework deletes the
// record on the owner thread after delivery. The address fields carry what
// the read learnt of the sender; owners name the peer by the address they
// stored themselves.
class CQuorSocketData : public CQuorRunnableNodeUI {
public:
    CQuorSocketData(const char* bytes, int length, const char* peerIP, std::uint32_t peerIPv4, int peerPort);

    // length bytes, followed by slack that holds zeros.
    const char* GetData() const { return m_data.get(); }
    int GetLength() const { return m_length; }
    std::uint32_t GetCapacity() const { return m_capacity; }
    const CQuorString& GetPeerIP() const { return m_peerIP; }
    std::uint32_t GetPeerIPv4() const { return m_peerIPv4; }
    int GetPeerPort() const { return m_peerPort; }

private:
    std::unique_ptr<char[]> m_data;
    std::uint32_t m_capacity;
    int m_length;
    CQuorString m_peerIP;
    std::uint32_t m_peerIPv4;
    int m_peerPort;
};

class CQuorSocketSysDataTCP final : public CQuorSocketData {
public:
    using CQuorSocketData::CQuorSocketData;
};

class CQuorSocketSysDataTLS final : public CQuorSocketData {
public:
    using CQuorSocketData::CQuorSocketData;
};

// The payload of event code 105: a socket the listener accepted. A record
// that is discarded undelivered closes the socket with it.
class CQuorSocketSysIncoming final : public CQuorRunnableNodeUI {
public:
    explicit CQuorSocketSysIncoming(quor::platform::CUniqueFd s) : socket(std::move(s)) {}
    quor::platform::CUniqueFd socket;
};
