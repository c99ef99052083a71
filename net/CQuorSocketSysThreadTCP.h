#pragma once
#include <memory>

#include "net/CQuorSocketThreadUI.h"

class CQuorSocketSysTCP;

// The pool half of a TCP socket task: its socket object lives on the worker
// between attach and detach and runs the TCP commands.
class CQuorSocketSysThreadTCP : public CQuorSocketThreadUI {
public:
    static constexpr int kSocketTypeTCP = 1;
    static constexpr int kListenBacklog = 1024;

    CQuorSocketSysThreadTCP() : CQuorSocketThreadUI(kSocketTypeTCP) {}
    ~CQuorSocketSysThreadTCP() override;         // detaches: the socket object goes on its worker

protected:
    // On the worker.
    void CreateSocketObject() override;
    void DeleteSocketObject() override;
    void RunCommand(CQuorSocketSysCommand* command) override;

private:
    std::unique_ptr<CQuorSocketSysTCP> m_socket;  // null while detached
};
