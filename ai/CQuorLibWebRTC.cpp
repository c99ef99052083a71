/*
 * Ties the owner's callbacks to the transport it creates, forwards messages down to it, and turns
 * the result of building an offer into a status report.
 */
#include "ai/CQuorLibWebRTC.h"

#include "ai/CQuorMainWebRTC.h"

namespace QuorWebRTC {

CQuorLibWebRTC::CQuorLibWebRTC() : m_main(std::make_unique<CQuorMainWebRTC>(this)) {}

// Defined here because deleting the transport needs its complete type.
CQuorLibWebRTC::~CQuorLibWebRTC() = default;

bool CQuorLibWebRTC::CreateOffer(CQuorString& offer)
{
    if (!m_main->BuildOffer(offer)) {
        OnStatus(kStatusOfferFailed, "WebRTC: Failed to create offer");
        return false;
    }
    OnStatus(kStatusOfferCreated, "WebRTC: Offer created successfully");
    return true;
}

bool CQuorLibWebRTC::SendMessage(const CQuorStringW& text)
{
    return m_main->SendMessage(text);
}

}  // namespace QuorWebRTC
