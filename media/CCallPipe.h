#pragma once
#include <cstdint>

#include "net/CQuorClientPipeLib.h"

// The call's end of its audio pipe to the AI half: whole RTP packets, one
// per message, both ways. The call derives from it and takes each message
// through OnPipeMessage. A message too short to hold an RTP header is
// dropped here and counted, before anything reads it.
//
// On the call's media thread once reading started (see CQuorClientPipeLib).
class CCallPipe : public QuorPipeSIP::CQuorClientPipeLib {
public:
    static constexpr int kMinMessage = 12;

    CCallPipe() = default;
    ~CCallPipe() override = default;

    std::uint64_t GetPipeShortDropped() const { return m_shortDropped; }

protected:
    void OnPipeData(const char* data, int len) override;
    // One message of kMinMessage to 4096 bytes, valid during the call. The
    // call may close the pipe here, but not destroy itself.
    virtual void OnPipeMessage(const char* data, int len) = 0;

private:
    std::uint64_t m_shortDropped = 0;
};
