#pragma once

#include "sip/message/sip_message.h"

// Digest authentication headers (RFC 2617 as used by RFC 3261 section 22).
// Quoted parameters are stored with their double quotes and token parameters
// bare, so that writing a record reproduces the received form; users strip
// the quotes where they need the bare text. These values are never split at
// commas.

// Parse and append; a null or empty value is ignored. The setters and the
// parsers refuse a value with CR or LF.
int sip_set_www_authenticate(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_proxy_authenticate(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_authorization(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_proxy_authorization(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_authentication_info(sip_message* msg, const char* value, sip_arena* arena);
int sip_set_proxy_authentication_info(sip_message* msg, const char* value, sip_arena* arena);

int sip_auth_challenge_parse(sip_auth_challenge* ch, const char* text, sip_arena* arena);
int sip_auth_credentials_parse(sip_auth_credentials* cr, const char* text, sip_arena* arena);
int sip_auth_info_parse(sip_auth_info* info, const char* text, sip_arena* arena);

// Fixed parameter orders. A challenge needs auth_type; credentials need
// auth_type and nonce; an info value needs at least one field.
int sip_auth_challenge_to_str(const sip_auth_challenge* ch, char** out, sip_arena* arena);
int sip_auth_credentials_to_str(const sip_auth_credentials* cr, char** out, sip_arena* arena);
int sip_auth_info_to_str(const sip_auth_info* info, char** out, sip_arena* arena);

// One parameter at the position text: stores a quoted value (with its
// quotes) or a token value (trimmed) into *field when the name stands there,
// and sets *next to where the scan goes on, null once the value is finished.
// A field already filled is left alone.
int sip_auth_quoted_param(const char* name, const char* text, char** field, const char** next, sip_arena* arena);
int sip_auth_token_param(const char* name, const char* text, char** field, const char** next, sip_arena* arena);
