/*
 * Forwards to a single inner builder made in the constructor; one object must serve the successive
 * offers of a leg, since a new one would start without the session state kept inside.
 */
#include "sip/message/CPacketBuildSDP.h"

CPacketBuildSDP::CPacketBuildSDP() : m_builder(std::make_unique<QuorStackLibSIP::CQuorStackBuildLibSDP>()) {}

CPacketBuildSDP::~CPacketBuildSDP() = default;

bool CPacketBuildSDP::BuildOffer(const char* originUser, const char* direction, const char* connectionAddress,
                                 const char* originAddress, int audioPort, const CQuorCodecList& codecs,
                                 CMediaCryptoSDES& crypto, CQuorString& out, unsigned cryptoTag)
{
    return m_builder->BuildOffer(originUser, direction, connectionAddress, originAddress, audioPort, codecs, crypto,
                                 out, cryptoTag);
}
