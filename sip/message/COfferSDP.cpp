/*
 * Turns the values gathered in an offer into a message body. The local RTP address has to be
 * settled first, by ResolveLocalAddress or SetLocalAddress, because BuildBody gives up at once
 * without it. BuildBody then tries the SDP builder and, when that one is unbound or fails, the
 * recording builder; the first success ends the attempt. A bound builder that yields nothing is
 * recorded in m_lastError, so callers can tell a failed body from one that was not wanted.
 */
#include "sip/message/COfferSDP.h"

#include "sip/message/CPacketBuildREC.h"
#include "sip/message/CPacketBuildSDP.h"
#include "sip/message/ICallMediaAddrRTP.h"

namespace {

constexpr int kErrorSdpBody = 213;     // "Unable to construct SIP SDP body"

}  // namespace

COfferSDP::COfferSDP() = default;

COfferSDP::COfferSDP(std::shared_ptr<CPacketBuildSDP> sdpBuilder, std::shared_ptr<CPacketBuildREC> recBuilder,
                     ICallMediaAddrRTP* media)
    : m_media(media), m_sdpBuilder(std::move(sdpBuilder)), m_recBuilder(std::move(recBuilder))
{
}

COfferSDP::~COfferSDP() = default;

void COfferSDP::AssignFrom(const COfferSDP* other)
{
    if (other)
        *this = *other;
    else
        Clear();
}

void COfferSDP::Clear()
{
    m_media = nullptr;
    m_sdpBuilder.reset();
    m_recBuilder.reset();
    m_firstUser.Empty();
    m_firstAddress.Empty();
    m_secondUser.Empty();
    m_secondAddress.Empty();
    m_originUser.Empty();
    m_contentType.Empty();
    m_direction.Empty();
    m_audioPort = -1;
    m_crypto.Reset();
    m_cryptoTag = 1;
    // Falls back together with the address: BuildBody tests this flag to tell an offer that was
    // never resolved from one whose answer was empty.
    m_addressResolved = false;
    m_localAddress.Empty();
}

void COfferSDP::SetRecordingParties(const char* firstUser, const char* firstAddress, const char* secondUser,
                                    const char* secondAddress)
{
    m_firstUser = firstUser;
    m_firstAddress = firstAddress;
    m_secondUser = secondUser;
    m_secondAddress = secondAddress;
}

bool COfferSDP::ResolveLocalAddress(const char* destination)
{
    if (!m_media)
        return false;
    CQuorString address;
    m_media->GetLocalAddrRTP(destination ? destination : "", address);
    SetLocalAddress(address);
    return true;
}

void COfferSDP::SetLocalAddress(const char* address)
{
    m_localAddress = address;
    m_addressResolved = true;
}

bool COfferSDP::BuildBody(CQuorString& contentType, CQuorString& body)
{
    // Handed out before the checks, so the caller gets the type even when the result is false.
    contentType = m_contentType;
    body.Empty();
    // Leaves m_lastError alone: only a bound builder that fails with a resolved address counts as
    // error 213.
    if (!m_addressResolved)
        return false;

    if (m_sdpBuilder) {
        if (!m_localAddress.IsEmpty()) {
            const char* connection = m_direction.EqualsNoCase("sendonly") ? "0.0.0.0" : m_localAddress.GetBuffer();
            // Built in a local string, so text left by a failed builder cannot reach body.
            CQuorString sdp;
            if (m_sdpBuilder->BuildOffer(m_originUser, m_direction, connection, m_localAddress, m_audioPort, m_codecs,
                                         m_crypto, sdp, m_cryptoTag)) {
                body = sdp;
                return true;
            }
        }
        m_lastError = kErrorSdpBody;
    }

    if (m_recBuilder) {
        if (!m_localAddress.IsEmpty()) {
            // A fresh crypto state: a recording server is offered plain RTP,
            // whatever the recorded call uses.
            const CMediaCryptoSDES plain;
            CQuorString multipart;
            if (m_recBuilder->BuildBody(m_firstUser, m_firstAddress, m_secondUser, m_secondAddress, m_originUser,
                                        "sendonly", m_localAddress, m_localAddress, m_audioPort, m_codecs, plain,
                                        multipart)) {
                body = multipart;
                return true;
            }
        }
        m_lastError = kErrorSdpBody;
    }
    return false;
}
