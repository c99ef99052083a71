#pragma once
#include "runtime/CQuorString.h"
#include "sip/message/sdp_message.h"
#include "sip/message/sip_arena.h"

class CMediaCryptoSDES;
class CQuorCodecList;

// A received SDP body and the fixed set of questions the server core asks of
// it. Audio only: video streams are never analysed. Every answer is read from
// the parsed description on demand; nothing is cached.
//
// The holder owns no memory: its arena handle has no buffer, so every block
// of the parsed description comes from the calling thread's arena and goes
// when that arena is reset after the current job. A body is therefore valid
// only within the job that parsed it.
//
// "Stream n" is the n-th m= line whose media is "audio" (ASCII case folded),
// counted from 0 whatever its position; the search ends at the first m= line
// with an empty media text.
struct sdp_body {
    sdp_message* sdp;       // null until a parse succeeds
    sip_arena arena;
};

void sdp_body_init(sdp_body* body);
// Nothing to free (the blocks belong to the thread arena); forgets the description.
void sdp_body_release(sdp_body* body);

// Parses SDP text. Anything before the first "v=" is dropped, so content
// headers or blank lines in front of the description do no harm. False for a
// null or empty text, a thread without an arena, or text that does not parse.
bool sdp_body_parse(sdp_body* body, const char* text);

// Appends stream n's codecs to the list as (codec-pool index, payload type),
// in the order of its m= line, each codec once; the list itself takes only
// G.711 (indexes 2 and 3). GSM, A-law, mu-law and G.729 match by their static
// payload types, iLBC by its rtpmap. A payload entry that is not a decimal
// number matches nothing. telephoneEvent gets the payload type of the
// "telephone-event" rtpmap, -1 when there is none. Without stream n nothing
// is touched, telephoneEvent included.
void sdp_body_get_audio_codecs(const sdp_body* body, int n, CQuorCodecList& codecs, int* telephoneEvent);

// Stream n's m= port; false when there is no such stream or its port is not a number.
bool sdp_body_get_audio_port(const sdp_body* body, int n, int* port);

// The session-level c= address, else the first c= address of the first m=
// line (of any media); false with an empty text when neither exists.
bool sdp_body_get_connection_address(const sdp_body* body, CQuorString& address);

// The first of stream n's own direction attributes (sendonly, recvonly,
// inactive, sendrecv, case folded), in lower case. A session-level direction
// is not looked at. False when the stream has none or does not exist.
bool sdp_body_get_direction(const sdp_body* body, int n, CQuorString& direction);

// True when stream 0's direction is "sendonly".
bool sdp_body_is_sendonly(const sdp_body* body);

// Stream n's SDES key (RFC 4568, suite AES_CM_128_HMAC_SHA1_80 only) into the
// crypto state's remote half:
// - no stream n: false, remote state -1, key empty;
// - the first crypto attribute of that suite lacks "inline": false, state -1;
// - it has one: true, the key text after "inline:" (CR LF pairs removed, a
//   lifetime or key index left in place), state 1, or 0 for an empty key;
// - no crypto attribute of that suite: false, state 0, key empty.
// When tag is given it receives the tag of the accepted crypto line (its
// leading decimal number), which an answer must repeat (RFC 4568 section
// 5.1.2); 1 when no line was accepted or its tag is not a number.
bool sdp_body_get_audio_crypto(const sdp_body* body, int n, CMediaCryptoSDES& crypto, unsigned* tag = nullptr);

// The direction that answers an offered one: sendonly -> recvonly, recvonly ->
// sendonly, sendrecv and inactive unchanged (case folded), anything else sendrecv.
const char* sdp_answer_direction(const char* offered);

// 0 "sendrecv", 1 "sendonly", 2 "recvonly", 3 "inactive"; "" for any other number.
const char* sdp_direction_text(int direction);
