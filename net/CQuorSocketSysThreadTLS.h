#pragma once
#include "net/CQuorLibOpenTLS.h"
#include "net/CQuorSocketSysThreadStream.h"

class CQuorSocketSysTLS;
extern template class CQuorSocketSysThreadStream<CQuorSocketSysTLS>;

// The pool half of a TLS socket task: its TLS socket object lives on the
// worker between attach and detach and runs the TLS commands. A listener's
// task holds the server context of its certificate source; its accepted
// connections take it over, so they all share one context.
class CQuorSocketSysThreadTLS : public CQuorSocketSysThreadStream<CQuorSocketSysTLS> {
public:
    static constexpr int kSocketTypeTLS = 2;

    CQuorSocketSysThreadTLS() : CQuorSocketSysThreadStream(kSocketTypeTLS) {}

    // --- owner thread
    void SetServerContext(CQuorLibOpenTLS::ContextPtr context) { m_serverContext = std::move(context); }
    const CQuorLibOpenTLS::ContextPtr& GetServerContext() const { return m_serverContext; }
    // What an accepted connection takes over from its listener before the
    // adopt: the server context.
    void ShareListenerState(const CQuorSocketSysThreadTLS& listener) { m_serverContext = listener.m_serverContext; }

protected:
    void RunOwnCommand(CQuorSocketSysTLS& socket, CQuorSocketSysCommand& command) override;

private:
    // Set on the owner thread before the synchronous adopt that reads it.
    CQuorLibOpenTLS::ContextPtr m_serverContext;
};
