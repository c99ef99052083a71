/*
 * Passes each call unchanged to the one builder created in the constructor, so whatever that
 * builder keeps between calls lasts as long as this object. COfferSDP reaches BuildBody through a
 * shared pointer.
 */
#include "sip/message/CPacketBuildREC.h"

CPacketBuildREC::CPacketBuildREC() : m_builder(std::make_unique<CStackBuildLibREC>()) {}

CPacketBuildREC::~CPacketBuildREC() = default;

bool CPacketBuildREC::BuildBody(const char* firstUser, const char* firstAddress, const char* secondUser,
                                const char* secondAddress, const char* originUser, const char* direction,
                                const char* connectionAddress, const char* originAddress, int port,
                                const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto, CQuorString& body)
{
    return m_builder->BuildBody(firstUser, firstAddress, secondUser, secondAddress, originUser, direction,
                                connectionAddress, originAddress, port, codecs, crypto, body);
}

// The result is the inner builder's own; out is neither cleared nor checked here.
bool CPacketBuildREC::BuildStopMetadata(CQuorString& out)
{
    return m_builder->BuildStopMetadata(out);
}

void CPacketBuildREC::SetExtData(const char* text)
{
    m_builder->SetExtData(text);
}
