#pragma once
#include "sip/message/sdp_message.h"

// The SDP codec of the WebRTC peer. A model is the SIP codec's sdp_message
// record together with memory of its own: every record, list and text of it
// lives in that memory, which only webrtc_sdp_free releases. So a model can
// be built on one thread and read or freed on another, and it never depends
// on a thread arena or on the job that made it.
//
// The line grammar is the SIP codec's; the order of the lines is RFC 4566's:
//   v (first) o s? i? u? e* p* c? b*   (t r*)+   z? k? a*   (m i? c* b* k? a*)*
// Lines end in CR LF or LF (a lone CR counts as a line end too). The parse
// ends with success at the end of the text or at the first line that has no
// place left in that order (an empty line, a line of another type); before
// the first t= line that means failure, since t is required. A line of the
// expected type that does not split as its grammar says fails the parse.
// The last line may lack its line end.
//
// Every operation returns -1 on failure and never throws.

struct webrtc_sdp_memory;

struct webrtc_sdp {
    sdp_message* message;        // never null in a model from webrtc_sdp_init
    webrtc_sdp_memory* memory;   // owns every block of message
};

// A new empty model, every list present and empty. 0, or -1 when memory runs out.
int webrtc_sdp_init(webrtc_sdp** out);

// Frees the model and everything in it; null is ignored.
void webrtc_sdp_free(webrtc_sdp* model);

// Fills a fresh model (nothing set or added since webrtc_sdp_init) from text.
// 0 on success; -1 on a malformed or missing required line, for a model that
// is not fresh, or when memory runs out. A failed parse leaves the model
// partly filled: free it.
int webrtc_sdp_parse(webrtc_sdp* model, const char* text);

// The whole description, every line ending in CR LF, in a heap text that the
// caller releases with webrtc_sdp_text_free; 0, or -1 with a null text when
// the version or an origin field is missing, a media lacks its name, port or
// protocol, a connection one of its three texts, or a field holds CR or LF.
int webrtc_sdp_write(const webrtc_sdp* model, char** out);
void webrtc_sdp_text_free(char* text);

// --- building
// Texts are copied into the model's memory; the caller keeps its own.

// Sets one text slot of the model or of one of its records (a field of
// model->message or of a media made by webrtc_sdp_new_media) to a copy of
// text (null clears it). 0 or -1.
int webrtc_sdp_set_text(webrtc_sdp* model, char** slot, const char* text);

// Appends a time description; 0 or -1.
int webrtc_sdp_add_time(webrtc_sdp* model, const char* start, const char* stop);

// media_index -1 is the session level, otherwise the media of that index,
// which must exist. value may be null (a property attribute, written without
// a colon). 0 or -1.
int webrtc_sdp_add_attribute(webrtc_sdp* model, int media_index, const char* name, const char* value);

// Session level (-1) sets the session connection; a media gets one more.
int webrtc_sdp_add_connection(webrtc_sdp* model, int media_index, const char* net_type, const char* addr_type,
                              const char* address);

// A media record in the model's memory with its name, port and protocol set,
// not yet in the media list (it is released with the model either way).
int webrtc_sdp_new_media(webrtc_sdp* model, const char* media_type, const char* port, const char* proto,
                         sdp_media** out);
int webrtc_sdp_add_format(webrtc_sdp* model, sdp_media* media, const char* format);
// Appends a media made by webrtc_sdp_new_media; the new media count, or -1.
int webrtc_sdp_add_media(webrtc_sdp* model, sdp_media* media);

// --- reading

// The media at index, or null.
sdp_media* webrtc_sdp_get_media(const webrtc_sdp* model, int index);
