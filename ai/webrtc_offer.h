#pragma once
#include <cstdint>
#include <vector>

#include "runtime/CQuorString.h"

// The WebRTC offer this side sends and what it reads from the answer. The
// offer always has one shape: G.711 mu-law and A-law audio over the
// transport's UDP port and one data channel over the same port, both with the
// transport's ICE credentials and DTLS role "actpass".

namespace QuorWebRTC {

// What one offer is made of; held by the transport.
struct CQuorOfferInputWebRTC {
    CQuorString address;         // dotted IPv4, in both connection lines and candidates
    int port = 0;                // even; port + 1 is the second component
    std::uint32_t ssrc = 0;
    CQuorString ufrag;           // 8 lowercase hex
    CQuorString password;        // 32 lowercase hex
    CQuorString fingerprint;     // 95 characters, uppercase hex pairs joined by colons
};

// The cname of every offer.
inline constexpr const char* kOfferCname = "5f3c8e2a-7b41-4d96-a0e8-c1d27f6b9a34";

// The offer text, 29 lines each ending in CR LF; false (text emptied) when a
// text input is missing or the codec fails.
bool webrtc_build_offer(const CQuorOfferInputWebRTC& input, std::uint32_t session_id, CQuorString& offer);

// Session id of the next offer. A process-wide counter starting at 10 goes
// to (counter + 1) mod 429495, raised to 10 when smaller; four digits drawn
// from 0 to 8 follow it, which keeps the ten-digit result below 2^32.
std::uint32_t webrtc_next_session_id();
// For tests: the counter's value now, and setting it.
std::uint32_t webrtc_session_counter();
void webrtc_set_session_counter(std::uint32_t value);

// Fresh local ICE credentials from the secure random source: a ufrag
// of 8 and a password of 32 lowercase hexadecimal characters. False when the
// source fails (both emptied).
bool webrtc_new_ice_credentials(CQuorString& ufrag, CQuorString& password);

// What the answer gives.
struct CQuorAnswerWebRTC {
    CQuorString ufrag;
    CQuorString password;
    std::vector<CQuorString> addresses;   // candidate addresses, in the answer's order
    std::vector<CQuorString> ports;       // the port of each, as text
    CQuorString fingerprint;              // "sha-256 AB:CD:...", or empty
};

// Reads an answer. False for an empty text or one the codec cannot parse;
// otherwise true, with what the first audio section holds (credentials only
// there, and only when both are non-empty; udp candidates of 6 fields or
// more; the sha-256 fingerprint of the audio section, else of the session).
bool webrtc_read_answer(const char* text, CQuorAnswerWebRTC& answer);

}  // namespace QuorWebRTC
