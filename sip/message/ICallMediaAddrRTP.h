#pragma once
#include "runtime/CQuorString.h"

// What a message's offer asks of the call's media when its SDP body is built
// on the SIP build thread: the local IP address the media announces to a
// destination (the address a network route gives for it, else the configured
// media address, remembered per destination). The call leg's media glue
// implements it; the offer holds it without owning it.
class ICallMediaAddrRTP {
public:
    // False with an empty address when the call has no media object (the
    // media layer then records error 251); the offer fails its body build
    // with error 213 on an empty answer.
    virtual bool GetLocalAddrRTP(const char* destination, CQuorString& address) = 0;

protected:
    ~ICallMediaAddrRTP() = default;
};
