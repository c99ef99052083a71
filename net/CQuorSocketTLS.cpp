#include "net/CQuorSocketTLS.h"

#include "net/CQuorSocketSysTLS.h"
#include "net/quor_socket_error.h"

CQuorSocketTLS::CQuorSocketTLS() = default;

CQuorSocketTLS::~CQuorSocketTLS() = default;

bool CQuorSocketTLS::OpenListener(const char* IP, int port, const char* certSource)
{
    SetCertSource(certSource);
    return OpenListener(IP, port);
}

bool CQuorSocketTLS::OpenListener(const char* IP, int port)
{
    // What was open goes first, so a file is read afresh at every open.
    Close();
    SetServerContext(nullptr);
    CQuorLibOpenTLS::ContextPtr context = CQuorLibOpenTLS::MakeServerContext(GetCertSource());
    if (!context) {
        // The source itself may be key text: only the address is reported.
        quor_socket_report_error(GetSocketType(), quor_stream::kNoSysError, quor_stream::kErrorGeneral,
                                 IP ? IP : "", port < 0 ? 0 : port);
        return false;
    }
    SetServerContext(std::move(context));
    if (CQuorSocketServerTLS::OpenListener(IP, port))
        return true;
    SetServerContext(nullptr);
    return false;
}
