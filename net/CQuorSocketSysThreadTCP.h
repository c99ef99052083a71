#pragma once
#include "net/CQuorSocketSysThreadStream.h"

class CQuorSocketSysTCP;
extern template class CQuorSocketSysThreadStream<CQuorSocketSysTCP>;

// The pool half of a TCP socket task: its socket object lives on the worker
// between attach and detach and runs the TCP commands.
class CQuorSocketSysThreadTCP : public CQuorSocketSysThreadStream<CQuorSocketSysTCP> {
public:
    static constexpr int kSocketTypeTCP = 1;

    CQuorSocketSysThreadTCP() : CQuorSocketSysThreadStream(kSocketTypeTCP) {}

    // What an accepted connection takes over from its listener before the
    // adopt: nothing for TCP.
    void ShareListenerState(const CQuorSocketSysThreadTCP& listener) { (void)listener; }

protected:
    void RunOwnCommand(CQuorSocketSysTCP& socket, CQuorSocketSysCommand& command) override;
};
