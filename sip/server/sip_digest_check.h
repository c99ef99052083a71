#pragma once

// The server core's check of the credentials in a request it challenged
// (registrations and the other challenged requests): the response the request
// carries must equal the one computed from the user's password, without qop
// (the server's own challenges offer none), compared case-sensitively. The
// computed hex is lower case, so a response in other letter case fails. False
// also when either response is empty or the hash cannot be made.
bool digest_server_check(const char* user, const char* password, const char* method, const char* uri,
                         const char* realm, const char* nonce, const char* response);
