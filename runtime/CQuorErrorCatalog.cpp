/*
 * Turns numeric error codes into English messages from a constant table. FindErrorText searches
 * the table and hands back the stored text or null; GetErrorText builds on it and writes into the
 * caller's buffer, with a numbered fallback when the search finds nothing. The table is never
 * modified, so lookups share no changing state and need no set-up call.
 */
#include "runtime/CQuorErrorCatalog.h"

#include <cstdio>
#include <cstring>

namespace {

// One row of the table. Codes are unique but texts are not: 229 and 232 carry the same words, so a
// message cannot be mapped back to its code.
struct ErrorEntry {
    int code;
    const char* text;
};

// Kept in ascending order; the gaps (239, 258, 259) are numbers never issued.
constexpr ErrorEntry kErrors[] = {
    {200, "Failed to initialize RTP Socket"},
    {201, "Failed to allocate RTP port or provided value of RTP listen IP is incorrect"},
    {202, "Failed to create RTP task manager"},
    {203, "Failed to start media thread"},
    {204, "Unable to create RTP communication manager"},
    {205, "Unable to run RTP communication manager"},
    {206, "Unable to open file"},
    {207, "Unable to read file"},
    {208, "Incorrect wave file format, please use 8000Hz, 16bit, mono uncompressed wave file"},
    {209, "Provided wave id is not valid"},
    {210, "Unable to start recording manager"},
    {211, "Voice session is not connected or started yet"},
    {212, "Failed to initialize QuorVoIP Library"},
    {213, "Unable to construct SIP SDP body"},
    {214, "Unable to construct SIP INVITE request"},
    {215, "Error to initialize SIP communication layer"},
    {216, "Failed to open SIP listen port or provided SIP listen IP is incorrect"},
    {217, "Failed to create SIP task manager"},
    {218, "Unable to create SIP REGISTER request"},
    {219, "Unable to create SIP UN-REGISTER request"},
    {220, "Unable to create SIP BYE request"},
    {221, "Unable to create SIP CANCEL request"},
    {222, "Provided SessionId does not exist"},
    {223, "Voice session does not exist"},
    {224, "Provided login does not exist"},
    {225, "Login length is incorrect"},
    {226, "Provided line does not exist"},
    {227, "Can't send SIP response"},
    {228, "Invalid SIP response code, please check SIP RFC 3261"},
    {229, "Error to create SIP response"},
    {230, "Provided line already exist"},
    {231, "Incorrect RegId or RegId does not exist"},
    {232, "Error to create SIP response"},
    {233, "User is not registered"},
    {234, "Invalid codec OR no codec found for voice streaming"},
    {235, "Invalid DTMF type"},
    {236, "Remote party does not support RFC2833 DTMF digits"},
    {237, "Error to create REFER request to transfer the call"},
    {238, "Error to create event handler"},
    {240, "Invalid digit for DTMF"},
    {241, "Invalid proxy URI"},
    {242, "Line is not registered"},
    {243, "Invalid SIP To-URI"},
    {244, "Desired operation can only be performed on connected session"},
    {245, "Can't perform desired operation on connected session"},
    {246, "Direct communication is not supported"},
    {247, "One of the provided parameter(s) value is not correct"},
    {248, "Invalid chat message-Id"},
    {249, "Invalid subscribe-Id"},
    {250, "Failed to generate a unique-Id"},
    {251, "Provided unique-Id is not valid"},
    {252, "Provided unique-Id or value already exist"},
    {253, "Provided unique-Id or value does not exist"},
    {254, "Failed to create session"},
    {255, "Failed to enable DTMF detection"},
    {256, "Error to process transfer request"},
    {257, "Provided ListenIP is already binded"},
    {260, "Both users (pickup and ringing) should be members of same pickup group"},
    {261, "Crypto audio or video media mismatched"},
    {262, "Unable to create socket dispatcher"},
    {263, "Unable to post message to socket dispatcher"},
    {264, "Provided addr is not valid"},
    {265, "Unable to bind socket addr or IP"},
    {266, "Failed to allocate socket port or provided value of listen IP or port is already in use"},
    {267, "General socket or network failure"},
    {268, "Failed to add wait-event to socket dispatcher"},
    {269, "Unable to create socket (timeout)"},
    {270, "Line catch-all can't be used"},
    {271, "Route prefix conflicts with another route"},
    {272, "Unable to find provided SessionId"},
    {273, "Unable to find incoming call or inbound call does not exist"},
    {274, "Inbound call already connected."},
    {275, "Unable to connect socket. Provided address or port is not valid"},
    {276, "Unable to capture socket. Provided address or port is not valid"},
    {277, "User already attached"},
    {278, "Unable to create thread dispatcher"},
    {279, "Unable to post message to thread dispatcher"},
    {280, "Unable to process to thread dispatcher"},
    {281, "Terminating abnormally thread dispatcher"},
    {282, "Unable to create pipe dispatcher"},
    {283, "Unable to post message to pipe dispatcher"},
    {284, "Unable to process to pipe dispatcher"},
    {285, "Failed to add wait-event to pipe dispatcher"},
    {286, "General pipe communication failure"},
    {287, "Unable to create pipe (timeout)"},
    {288, "Call already attached"},
    {289, "Async read IO failed"},
    {290, "Async write IO failed"},
    {291, "Socket attach IO failed"},
    {292, "Socket read IO failed"},
    {293, "Socket write IO failed"},
};

}  // namespace

// Returns a pointer to a string literal, which stays valid for the whole run and must not be freed
// by the caller. Null means the code has no row, so callers have to test for it before using the
// text.
const char* CQuorErrorCatalog::FindErrorText(int code)
{
    for (const ErrorEntry& e : kErrors) {
        if (e.code == code)
            return e.text;
        // Relies on the ascending order: a new row put out of sequence could be missed. For 239
        // the scan passes 238, meets 240 and stops; a code below 200 stops at the first row, and
        // one above 293 runs through the whole table.
        if (e.code > code)
            break;
    }
    return nullptr;
}

// The buffer must have room for kTextBufferSize bytes, since that size, not the real one, is what
// limits the write. A null buffer is ignored.
void CQuorErrorCatalog::GetErrorText(int code, char* buffer)
{
    if (!buffer)
        return;
    if (const char* text = FindErrorText(code)) {
        // The text goes in as an argument, not as the format, so a percent sign in a message would
        // be copied literally. snprintf cuts off a text that is too long and still ends it with a
        // NUL.
        std::snprintf(buffer, kTextBufferSize, "%s", text);
        return;
    }
    // Keeps the number visible for codes without a row: 258 yields "Unknown Error: 258", and
    // negative codes are printed with their sign.
    std::snprintf(buffer, kTextBufferSize, "Unknown Error: %d", code);
}
