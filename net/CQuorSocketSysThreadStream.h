#pragma once
#include <memory>

#include "net/CQuorSocketThreadUI.h"

// The pool half of a stream socket task over its socket object Sys (the TCP
// or the TLS one): the object lives on the worker between attach and detach;
// Send and the commands every stream socket shares run here, the rest in the
// transport's RunOwnCommand. Its member functions are instantiated once per
// transport, next to the socket object's class
// (CQuorSocketSysThreadStreamImpl.h).
template <class Sys>
class CQuorSocketSysThreadStream : public CQuorSocketThreadUI {
public:
    explicit CQuorSocketSysThreadStream(int socketType);
    ~CQuorSocketSysThreadStream() override;      // detaches: the socket object goes on its worker

protected:
    // On the worker.
    void CreateSocketObject() override;
    void DeleteSocketObject() override;
    void RunCommand(CQuorSocketSysCommand* command) override;
    // A command beyond those all stream sockets share (Connect, Adopt), into
    // its record's result, which starts false.
    virtual void RunOwnCommand(Sys& socket, CQuorSocketSysCommand& command) = 0;

private:
    std::unique_ptr<Sys> m_socket;               // null while detached
};
