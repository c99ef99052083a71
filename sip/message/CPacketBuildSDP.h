#pragma once
#include <memory>

#include "sip/message/CQuorStackBuildLibSDP.h"

// The call leg's SDP builder as the leg holds it: owns one
// QuorStackLibSIP::CQuorStackBuildLibSDP for the leg's lifetime (so the o=
// session id stays and the version rises only with changed content) and
// forwards to it. Built on the SIP build thread only.
class CPacketBuildSDP {
public:
    CPacketBuildSDP();
    ~CPacketBuildSDP();
    CPacketBuildSDP(const CPacketBuildSDP&) = delete;
    CPacketBuildSDP& operator=(const CPacketBuildSDP&) = delete;

    // QuorStackLibSIP::CQuorStackBuildLibSDP::BuildOffer.
    bool BuildOffer(const char* originUser, const char* direction, const char* connectionAddress,
                    const char* originAddress, int audioPort, const CQuorCodecList& codecs,
                    CMediaCryptoSDES& crypto, CQuorString& out, unsigned cryptoTag = 1);

    QuorStackLibSIP::CQuorStackBuildLibSDP& GetBuilder() { return *m_builder; }

private:
    std::unique_ptr<QuorStackLibSIP::CQuorStackBuildLibSDP> m_builder;
};
