#pragma once
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

// The responses chat messages and presence subscriptions give to requests
// they received: status and reason; the request's Call-ID, From, Vias,
// Record-Routes and CSeq; its To, with toTag added unless the To has a tag
// already or toTag is empty; a Contact whose user is the From user. Addressed
// to peer. False, with out untouched, when the request has no To or From or
// a value cannot go into the response.
bool chat_build_answer(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                       const CPeerAddrSIP& peer, CMsgSIP& out);

// The answer to a MESSAGE or SUBSCRIBE itself: chat_build_answer, then the
// request's Expires when it has one and, for 401, the digest challenge with
// nonce (stale=true when asked).
bool chat_build_request_answer(const CMsgSIP& request, int status, const char* reason, const char* toTag,
                               const char* nonce, const CPeerAddrSIP& peer, CMsgSIP& out, bool stale = false);
