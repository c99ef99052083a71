#pragma once
// The member functions of CQuorSocketSysThreadStream, for the one source
// file of each transport that instantiates them with its complete socket
// object class.
#include "net/CQuorSocketSysCommand.h"
#include "net/CQuorSocketSysThreadStream.h"

template <class Sys>
CQuorSocketSysThreadStream<Sys>::CQuorSocketSysThreadStream(int socketType) : CQuorSocketThreadUI(socketType)
{
}

template <class Sys>
CQuorSocketSysThreadStream<Sys>::~CQuorSocketSysThreadStream()
{
    Detach();
}

template <class Sys>
void CQuorSocketSysThreadStream<Sys>::CreateSocketObject()
{
    m_socket = std::make_unique<Sys>(this);
    // The event joins the worker's wait list now, not at the open, so the
    // pool counts this socket's handle from the attach that placed it.
    m_socket->PrepareEvent();
}

template <class Sys>
void CQuorSocketSysThreadStream<Sys>::DeleteSocketObject()
{
    m_socket.reset();
}

template <class Sys>
void CQuorSocketSysThreadStream<Sys>::RunCommand(CQuorSocketSysCommand* command)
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
    if (m_socket && !m_socket->RunCommonCommand(*command))
        RunOwnCommand(*m_socket, *command);
}
