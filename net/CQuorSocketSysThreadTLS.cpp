/*
 * Runs connect and adopt for TLS sockets on the worker, and instantiates the shared stream code
 * for the TLS socket object.
 */
#include "net/CQuorSocketSysThreadTLS.h"

#include "net/CQuorSocketSysTLS.h"
#include "net/CQuorSocketSysThreadStreamImpl.h"

template class CQuorSocketSysThreadStream<CQuorSocketSysTLS>;

void CQuorSocketSysThreadTLS::RunOwnCommand(CQuorSocketSysTLS& socket, CQuorSocketSysCommand& command)
{
    switch (command.command) {
    case CQuorSocketSysCommand::kConnect:
        command.result = socket.ConnectServer(command.IP, command.port);
        break;
    case CQuorSocketSysCommand::kAdopt:
        // The IP text carries the certificate source.
        command.result = socket.AdoptServer(std::move(command.socket), command.IP, command.eventMask, m_serverContext);
        // Unlike TCP, a successful adopt sends no NotifyAccepted here, since the handshake must
        // complete first.
        break;
    default:
        break;
    }
}
