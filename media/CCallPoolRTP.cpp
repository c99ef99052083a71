/*
 * Stores the call id and names this object as the call in its events.
 */
#include "media/CCallPoolRTP.h"

CCallPoolRTP::CCallPoolRTP(int callId) : m_callId(callId)
{
    SetEventCall(this);
}

CCallPoolRTP::~CCallPoolRTP() = default;
