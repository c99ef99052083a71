#pragma once
#include <memory>

#include "sip/message/CStackBuildLibREC.h"

// The recording call's SIPREC builder as the call holds it: owns one
// CStackBuildLibREC for the call's lifetime and forwards to it.
class CPacketBuildREC {
public:
    CPacketBuildREC();
    ~CPacketBuildREC();
    CPacketBuildREC(const CPacketBuildREC&) = delete;
    CPacketBuildREC& operator=(const CPacketBuildREC&) = delete;

    // CStackBuildLibREC::BuildBody, on the SIP build thread.
    bool BuildBody(const char* firstUser, const char* firstAddress, const char* secondUser,
                   const char* secondAddress, const char* originUser, const char* direction,
                   const char* connectionAddress, const char* originAddress, int port,
                   const CQuorCodecList& codecs, const CMediaCryptoSDES& crypto, CQuorString& body);
    // CStackBuildLibREC::BuildStopMetadata: the BYE body, of type kRecMetadataType
    // with Content-Disposition kRecDisposition.
    bool BuildStopMetadata(CQuorString& out);
    // CStackBuildLibREC::SetExtData; may be called on the SIP server thread.
    void SetExtData(const char* text);

    CStackBuildLibREC& GetBuilder() { return *m_builder; }

private:
    std::unique_ptr<CStackBuildLibREC> m_builder;
};
