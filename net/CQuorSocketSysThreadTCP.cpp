/*
 * Runs the two commands only a TCP socket object knows, connect and adopt, on the worker, and
 * instantiates the shared stream code for that object.
 */
#include "net/CQuorSocketSysThreadTCP.h"

#include "net/CQuorSocketSysTCP.h"
#include "net/CQuorSocketSysThreadStreamImpl.h"

template class CQuorSocketSysThreadStream<CQuorSocketSysTCP>;

void CQuorSocketSysThreadTCP::RunOwnCommand(CQuorSocketSysTCP& socket, CQuorSocketSysCommand& command)
{
    switch (command.command) {
    case CQuorSocketSysCommand::kConnect:
        command.result = socket.StartConnect(command.IP, command.port);
        break;
    case CQuorSocketSysCommand::kAdopt:
        command.result = socket.AdoptSocket(std::move(command.socket), command.eventMask);
        if (command.result)
            NotifyAccepted();
        break;
    // The result stays false, as RunCommand set it before the call.
    default:
        break;
    }
}
