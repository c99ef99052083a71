#pragma once
#include <memory>

#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorWebRTC {

class CQuorMainWebRTC;

inline constexpr int kStatusOfferCreated = 101;   // "WebRTC: Offer created successfully"
inline constexpr int kStatusOfferFailed = 102;    // "WebRTC: Failed to create offer"

// The handle that an AI peer owns: it owns the peer's transport and is
// called back through its three slots.
class CQuorLibWebRTC {
public:
    CQuorLibWebRTC();                       // makes the transport
    virtual ~CQuorLibWebRTC();              // deletes the transport
    CQuorLibWebRTC(const CQuorLibWebRTC&) = delete;
    CQuorLibWebRTC& operator=(const CQuorLibWebRTC&) = delete;

    // Slots, in this order, implemented by the owner and called on the
    // transport's thread with no lock held.
    // One decoded RTP packet, valid only during the call.
    virtual void OnAudioRTP(const unsigned char* packet, int length) = 0;
    // One text of the data channel.
    virtual void OnDataChannelMessage(const CQuorStringW& text) = 0;
    // One status report, 101 to 132, with its text.
    virtual void OnStatus(int code, const char* text) = 0;

    // The offer to post to the AI service, with status 101; status 102 and
    // false (offer emptied) while the transport's socket is not open or the
    // offer cannot be made. On the AI engine thread.
    bool CreateOffer(CQuorString& offer);
    // One JSON text on the data channel; false while it is not open. On the
    // transport's thread.
    bool SendMessage(const CQuorStringW& text);

    CQuorMainWebRTC& GetTransport() { return *m_main; }

private:
    std::unique_ptr<CQuorMainWebRTC> m_main;
};

}  // namespace QuorWebRTC
