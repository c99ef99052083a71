/*
 * Carries socket commands from the owner thread to the pool worker. Each method fills a record and
 * posts it; on the worker OnCall passes it to RunCommand, which writes the outcome into the
 * record. Synchronous posts let that record live on the caller's stack, while a send record is
 * allocated and changes owner. OpenCmd and AdoptCmd attach to a worker first; the other commands
 * do not.
 */
#include "net/CQuorSocketThreadUI.h"

#include "net/CQuorSocketData.h"
#include "net/CQuorSocketSysCommand.h"
#include "net/quor_socket_error.h"
#include "runtime/QuorErrorMarkers.h"

namespace {
// A single call id is enough, because the record itself names the command; OnCall ignores the id.
constexpr int kCommandCall = 0;
}

CQuorSocketThreadUI::CQuorSocketThreadUI(int socketType) : CQuorThreadPoolUILib(kSocketRow), m_socketType(socketType) {}

void CQuorSocketThreadUI::OnCall(int id, void* p1, std::intptr_t p2)
{
    (void)id;
    (void)p2;
    RunCommand(static_cast<CQuorSocketSysCommand*>(p1));
}

bool CQuorSocketThreadUI::PostCommand(CQuorSocketSysCommand& command)
{
    // The last argument makes the post wait for the worker, which keeps the reference valid and
    // lets the caller read the result straight afterwards.
    return PostCall(kCommandCall, &command, 0, true);
}

bool CQuorSocketThreadUI::OpenCmd(const char* IP, int port, int eventMask)
{
    if (!Attach()) {
        quor_socket_report_error(m_socketType, kQuorNoSystemError, 262, "", 0);
        return false;
    }
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kOpen);
    command.IP = IP;
    command.port = port;
    command.eventMask = eventMask;
    if (!PostCommand(command)) {
        quor_socket_report_error(m_socketType, kQuorNoSystemError, 263, "", 0);
        return false;
    }
    return command.result;
}

bool CQuorSocketThreadUI::GetLocalAddrCmd(CQuorString& IP, int& port)
{
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kGetLocalAddr);
    // Either failure, of the post or of the command, leaves IP and port untouched.
    if (!PostCommand(command) || !command.result)
        return false;
    IP = command.IP;
    port = command.port;
    return true;
}

void CQuorSocketThreadUI::SendCmd(const char* data, int length)
{
    std::unique_ptr<CQuorSocketSysCommand> record = CQuorSocketSysCommand::MakeSend(data, length);
    // Ownership passes only when the post succeeds; until then the unique_ptr keeps the record, so
    // a failed post frees it here.
    if (PostCall(kCommandCall, record.get(), 0, false))
        record.release();   // the worker frees it once sent
}

bool CQuorSocketThreadUI::ConnectCmd(const char* IP, int port)
{
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kConnect);
    command.IP = IP;
    command.port = port;
    return PostCommand(command) && command.result;
}

bool CQuorSocketThreadUI::GetPeerAddrCmd(std::uint32_t& IPv4, CQuorString& IP, int& port)
{
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kGetPeerAddr);
    if (!PostCommand(command) || !command.result)
        return false;
    IPv4 = command.IPv4;
    IP = command.IP;
    port = command.port;
    return true;
}

bool CQuorSocketThreadUI::ListenCmd()
{
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kListen);
    return PostCommand(command) && command.result;
}

bool CQuorSocketThreadUI::AdoptCmd(quor::platform::CUniqueFd& socket, int eventMask, const char* IP)
{
    if (!Attach()) {
        quor_socket_report_error(m_socketType, kQuorNoSystemError, 262, "", 0);
        return false;
    }
    CQuorSocketSysCommand command(CQuorSocketSysCommand::kAdopt);
    command.socket = std::move(socket);
    command.eventMask = eventMask;
    command.IP = IP;
    if (!PostCommand(command)) {
        // The command never ran, so the socket is still in the record; without the move back it
        // would go with the record instead of staying with the caller.
        socket = std::move(command.socket);
        quor_socket_report_error(m_socketType, kQuorNoSystemError, 263, "", 0);
        return false;
    }
    return command.result;
}
