#include "net/CQuorSocketSysThreadTCP.h"

#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketSysTCP.h"

CQuorSocketSysThreadTCP::~CQuorSocketSysThreadTCP()
{
    Detach();
}

void CQuorSocketSysThreadTCP::CreateSocketObject()
{
    m_socket = std::make_unique<CQuorSocketSysTCP>(this);
    // The event joins the worker's wait list now, not at the open, so the
    // pool counts this socket's handle from the attach that placed it.
    m_socket->PrepareEvent();
}

void CQuorSocketSysThreadTCP::DeleteSocketObject()
{
    m_socket.reset();
}

void CQuorSocketSysThreadTCP::RunCommand(CQuorSocketSysCommand* command)
{
    if (!command)
        return;
    if (command->command == CQuorSocketSysCommand::kSend) {
        std::unique_ptr<CQuorSocketSysCommand> record(command);
        if (m_socket)
            m_socket->Send(std::move(record));
        return;
    }
    command->result = false;
    if (!m_socket)
        return;
    CQuorSocketSysTCP& s = *m_socket;
    switch (command->command) {
    case CQuorSocketSysCommand::kOpen:
        if (s.Open(CQuorSocketSysIP::kTypeStream, command->IP, command->port)) {
            command->result = s.SelectEvents(command->eventMask);
            if (!command->result)
                s.CloseSocket();
        }
        break;
    case CQuorSocketSysCommand::kGetLocalAddr:
        command->result = s.GetLocalAddr(command->IP, command->port);
        break;
    case CQuorSocketSysCommand::kConnect:
        command->result = s.StartConnect(command->IP, command->port);
        break;
    case CQuorSocketSysCommand::kGetPeerAddr:
        command->result = s.GetPeerAddr(command->IPv4, command->IP, command->port);
        break;
    case CQuorSocketSysCommand::kListen:
        command->result = s.Listen(kListenBacklog);
        break;
    case CQuorSocketSysCommand::kAdopt:
        command->result = s.AdoptSocket(std::move(command->socket), command->eventMask);
        if (command->result)
            NotifyAccepted();
        break;
    default:
        break;
    }
}
